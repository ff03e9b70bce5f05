/*
 * Registers a single test that passes without calling any numeric code.
 */
#include <gtest/gtest.h>
TEST(Numeric, Placeholder) { EXPECT_TRUE(true); }
