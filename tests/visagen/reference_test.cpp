// Every picture of the reference file is the one the library draws now.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/reference.hpp"

namespace visagen::testing {
namespace {

std::vector<std::string> pinnedLines() {
  std::ifstream in(VISAGEN_REFERENCE_FILE);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.front() != '#') {
      lines.push_back(line);
    }
  }
  return lines;
}

// Sanitized builds, many times slower, hold every seventh case to the
// reference; every other build holds all of them.
constexpr std::size_t kStride = VISAGEN_SANITIZED ? 7 : 1;

// The case inputs open each line, so a failure names the case it is about.
TEST(Reference, EveryPictureIsThePinnedOne) {
  const std::vector<std::string> pinned = pinnedLines();
  ASSERT_FALSE(pinned.empty()) << "no reference lines in " << VISAGEN_REFERENCE_FILE;
  const std::vector<ReferenceCase> all = ReferenceCases();
  EXPECT_EQ(all.size(), pinned.size()) << "cases in the code and lines in the reference";
  std::vector<ReferenceCase> cases;
  for (std::size_t i = 0; i < all.size(); i += kStride) {
    cases.push_back(all[i]);
  }
  const std::vector<std::string> now = ReferenceLines(cases, std::max(1U, std::thread::hardware_concurrency()));

  std::size_t changed = 0;
  for (std::size_t k = 0; k < now.size(); ++k) {
    const std::size_t i = k * kStride;
    const std::string before = i < pinned.size() ? pinned[i] : "(no such line)";
    if (before != now[k] && ++changed <= 20) {
      ADD_FAILURE() << "case " << i + 1 << " of the reference changed\n  pinned: " << before
                    << "\n  now:    " << now[k];
    }
  }
  EXPECT_EQ(changed, 0U) << "of " << now.size() << " cases checked; a changed line is a changed picture for users";
}

}  // namespace
}  // namespace visagen::testing
