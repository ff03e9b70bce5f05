#include "visagen/result.hpp"

#include <gtest/gtest.h>

#include <string>

namespace visagen {
namespace {

TEST(Result, HoldsAValueOrAnError) {
  const Result<int> value = 7;
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 7);
  const Result<int> error = Error("no");
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().message(), "no");
}

// Asking for what is not there ends the process with the reason, in every
// build: never a read of the wrong alternative.
TEST(ResultDeathTest, AbortsWhenMisused) {
  const Result<std::string> error = Error("size must be positive, got 0.000000");
  EXPECT_DEATH((void)error.value(), "Result::value\\(\\) called on an error: size must be positive, got 0.000000");
  EXPECT_DEATH((void)error->size(), "Result::value\\(\\) called on an error");
  const Result<std::string> value = std::string("svg");
  EXPECT_DEATH((void)value.error(), "Result::error\\(\\) called on a value");
}

}  // namespace
}  // namespace visagen
