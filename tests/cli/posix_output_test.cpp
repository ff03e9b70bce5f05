#include "cli/posix_output.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
      // The old file's mode and owner cannot be given to the new one.
      {{"fchmod", 1, EIO}, "open %: Input/output error"},
      {{"fchown", 1, EIO}, "open %: Input/output error"},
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

mode_t modeOf(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// The new file has the old one's permission bits exactly, whatever the
// umask: a private file stays private.
TEST_F(FileOutput, AReplacedFileKeepsItsMode) {
  const mode_t previous = ::umask(022);
  for (const mode_t mode : {0600, 0640, 0664, 0644, 0660, 0700, 0604, 0666}) {
    const fs::path file = dir_ / "icon.svg";
    std::ofstream(file) << "old";
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    PosixOutput output;
    ASSERT_EQ(output.File(file.string(), bytes(kPicture)), std::nullopt);
    EXPECT_TRUE(slurp(file) == kPicture);
    EXPECT_EQ(modeOf(file), mode) << std::oct << mode;
    fs::remove(file);
  }
  // A new file has 0644 less the umask.
  ::umask(027);
  PosixOutput output;
  ASSERT_EQ(output.File((dir_ / "new.svg").string(), bytes(kPicture)), std::nullopt);
  EXPECT_EQ(modeOf(dir_ / "new.svg"), 0640U);
  ::umask(previous);
}

// Root gives the new file the old one's owner and group; a user who may
// not set the owner keeps at least the group, and where not even that, the
// group loses its bits rather than another group gaining them.
TEST_F(FileOutput, AReplacedFileKeepsItsOwnerWhereTheProcessMaySetIt) {
  const fs::path file = dir_ / "icon.png";
  if (::geteuid() == 0) {
    std::ofstream(file) << "old";
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    PosixOutput output;
    ASSERT_EQ(output.File(file.string(), bytes(kPicture)), std::nullopt);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534U);
    EXPECT_EQ(info.st_gid, 65534U);
    EXPECT_EQ(info.st_mode & 07777, 0640U);
  }
  const std::pair<FaultySystem::Plan, mode_t> cases[] = {
      {{"fchown", 1, EPERM}, 0664},        // not the owner's: the group is kept, and its bits
      {{"fchown", 1, EPERM, true}, 0604},  // nor the group's: its bits go
  };
  for (const auto& [plan, mode] : cases) {
    std::ofstream(file) << "old";
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    FaultySystem system(plan);
    PosixOutput output(system);
    ASSERT_EQ(output.File(file.string(), bytes(kPicture)), std::nullopt);
    EXPECT_TRUE(slurp(file) == kPicture);
    EXPECT_EQ(modeOf(file), mode) << std::oct << mode;
    EXPECT_EQ(system.Calls("fchown"), 2);
  }
}

// Replacing is what makes the write whole; it gives the path a new file, so
// other names of the old one keep the old picture (and the old mode).
TEST_F(FileOutput, OtherHardLinksOfAReplacedFileKeepTheOldPicture) {
  const fs::path file = dir_ / "icon.svg";
  const fs::path other = dir_ / "other-name.svg";
  std::ofstream(file) << "old";
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  fs::create_hard_link(file, other);
  PosixOutput output;
  ASSERT_EQ(output.File(file.string(), bytes(kPicture)), std::nullopt);
  EXPECT_TRUE(slurp(file) == kPicture);
  EXPECT_EQ(slurp(other), "old");
  EXPECT_EQ(fs::hard_link_count(file), 1U);
  EXPECT_EQ(fs::hard_link_count(other), 1U);
  EXPECT_EQ(modeOf(file), 0600U);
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
