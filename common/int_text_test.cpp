#include "common/int_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tessaro {
namespace {

TEST(IntText, DecimalIntegerRules) {
  EXPECT_EQ(parse_int("9001"), 9001);
  EXPECT_EQ(parse_int(" 42 "), 42);
  EXPECT_EQ(parse_int("-1"), -1);
  EXPECT_EQ(parse_int("+7"), 7);
  EXPECT_EQ(parse_int("1_000"), 1000);
  for (const char* bad : {"", "abc", "9001.0", "0x10", "1__0", "_1", "--1", "1_", "99999999999999999999999"}) {
    EXPECT_THROW(parse_int(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace tessaro
