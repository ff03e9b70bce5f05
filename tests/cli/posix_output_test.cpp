#include "cli/posix_output.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/faulty_system.hpp"
#include "support/scratch_directory.hpp"

namespace visagen::cli {
namespace {

namespace fs = std::filesystem;
using testing::FaultySystem;

using FileOutput = testing::ScratchDirectory;

const std::string kPicture(10000, 'p');  // written in several parts when writes are cut short
std::span<const std::uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each system call that replacing a file makes, failing: the message names
// the operation the user asked for and the path as given, and the old file
// and its directory stay exactly as they were.
TEST_F(FileOutput, AFailingCallLeavesTheOldFileAndNoTemporaryOne) {
  struct Case {
    FaultySystem::Plan plan;
    std::string message;  // after the path's "<operation> "; empty: success
  };
  const Case cases[] = {
      {{"lstat", 1, EACCES}, "open %: Permission denied"},
      {{"access", 1, EROFS}, "open %: Read-only file system"},
      {{"open", 1, ENOSPC}, "open %: No space left on device"},
      {{"open", 1, EDQUOT}, "open %: Disk quota exceeded"},
      {{"write", 1, ENOSPC}, "write %: No space left on device"},
      {{"write", 2, EFBIG, true, true}, "write %: File too large"},  // after a part was written
      {{"write", 1, EIO}, "write %: Input/output error"},
      {{"close", 1, EIO}, "close %: Input/output error"},
      {{"rename", 1, EBUSY}, "rename %: Device or resource busy"},
      {{"rename", 1, EXDEV}, "rename %: Invalid cross-device link"},
      // A name that is taken is tried again with another, a few dozen times.
      {{"open", 1, EEXIST}, ""},
      {{"open", 1, EEXIST, true}, "open %: File exists"},
      // Without random bytes the name comes from the process, the clock and a count.
      {{"getrandom", 1, ENOSYS, true}, ""},
      // Short and interrupted writes are carried on.
      {{"", 1, 0, false, true, true}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.plan.call) + " " + std::to_string(c.plan.error));
    const fs::path file = dir_ / "icon.svg";
    std::ofstream(file) << "old";
    FaultySystem system(c.plan);
    PosixOutput output(system);
    const std::optional<std::string> failure = output.File(file.string(), bytes(kPicture));
    if (c.message.empty()) {
      EXPECT_EQ(failure, std::nullopt);
      EXPECT_TRUE(slurp(file) == kPicture);
    } else {
      std::string expected = c.message;
      expected.replace(expected.find('%'), 1, file.string());
      EXPECT_EQ(failure, expected);
      EXPECT_EQ(slurp(file), "old");
    }
    EXPECT_EQ(system.Failed(), !c.plan.call.empty());
    EXPECT_EQ(namesIn(dir_), std::set<std::string>{"icon.svg"});
  }
}

// Only when the temporary file cannot be removed does it stay; the message
// is still the failure that ended the write.
TEST_F(FileOutput, ATemporaryFileThatCannotBeRemovedIsAllThatStays) {
  FaultySystem::Plan plan{"rename", 1, EIO};
  plan.unlinkFails = true;
  FaultySystem system(plan);
  const fs::path file = dir_ / "icon.svg";
  std::ofstream(file) << "old";
  PosixOutput output(system);
  EXPECT_EQ(output.File(file.string(), bytes(kPicture)), "rename " + file.string() + ": Input/output error");
  EXPECT_EQ(slurp(file), "old");
  std::set<std::string> left = namesIn(dir_);
  left.erase("icon.svg");
  ASSERT_EQ(left.size(), 1U);
  EXPECT_TRUE(left.begin()->starts_with(kTemporaryPrefix)) << *left.begin();
}

// What is no regular file is opened and written in place, with the same
// operations, and nothing is ever renamed over it.
TEST_F(FileOutput, WritesInPlaceWhatIsNoRegularFile) {
  const std::pair<FaultySystem::Plan, std::string> cases[] = {
      {{"open", 1, EACCES}, "open /dev/null: Permission denied"},
      {{"write", 1, ENOSPC}, "write /dev/null: No space left on device"},
      {{"close", 1, EIO}, "close /dev/null: Input/output error"},
      {{"", 1, 0, false, true, true}, ""},
  };
  for (const auto& [plan, message] : cases) {
    FaultySystem system(plan);
    PosixOutput output(system);
    const std::optional<std::string> failure = output.File("/dev/null", bytes(kPicture));
    EXPECT_EQ(failure.value_or(""), message);
    EXPECT_EQ(system.Calls("open"), 1);
    EXPECT_EQ(system.Calls("rename"), 0);
  }
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

}  // namespace
}  // namespace visagen::cli
