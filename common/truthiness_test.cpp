/*
 * Lists values on both sides of the counts_false test.
 */
#include "common/truthiness.h"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

TEST(CountsFalse, EmptyAndZeroValues) {
  for (const char* v : {"null", "false", "0", "0.0", "-0.0", "\"\"", "[]", "{}"})
    EXPECT_TRUE(counts_false(Json::parse(v))) << v;
  // 18446744073709551615 exceeds the signed 64-bit range, so it reaches the unsigned branch.
  for (const char* v : {"true", "1", "-1", "-0.5", "1e-300", "18446744073709551615", "\" \"", "\"0\"", "[0]",
                        "[null]", "{\"a\": null}"})
    EXPECT_FALSE(counts_false(Json::parse(v))) << v;
}

}  // namespace
}  // namespace tessaro
