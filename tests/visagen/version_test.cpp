#include "visagen/version.hpp"

#include <gtest/gtest.h>

#include <string>

#include "visagen/visagen.hpp"

namespace visagen {
namespace {

std::string joined(int major, int minor, int patch) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

TEST(Version, TextIsTheThreeNumbersJoinedByDots) {
  EXPECT_EQ(VISAGEN_VERSION_STRING, joined(VISAGEN_VERSION_MAJOR, VISAGEN_VERSION_MINOR, VISAGEN_VERSION_PATCH));
}

TEST(Version, TheLibraryReportsTheVersionOfItsHeaders) { EXPECT_STREQ(Version(), VISAGEN_VERSION_STRING); }

// The build reads the version from the header; the project, the package
// files and the shared library's name carry what it read.
TEST(Version, TheBuildReadTheSameVersion) { EXPECT_EQ(Version(), std::string(VISAGEN_PROJECT_VERSION)); }

// MAJOR * 10000 + MINOR * 100 + PATCH, so that #if can compare versions.
TEST(Version, OneNumberHoldsTheThreeNumbers) {
  const int number = VISAGEN_VERSION;
  EXPECT_EQ(number / 10000, VISAGEN_VERSION_MAJOR);
  EXPECT_EQ(number / 100 % 100, VISAGEN_VERSION_MINOR);
  EXPECT_EQ(number % 100, VISAGEN_VERSION_PATCH);
}

}  // namespace
}  // namespace visagen
