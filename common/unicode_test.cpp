#include "common/unicode.h"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

TEST(Unicode, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim("\xE3\x80\x80中\xC2\xA0"), "中");  // ideographic space, no-break space
  EXPECT_EQ(trim("\xE2\x80\xA8x\x1F"), "x");
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
  EXPECT_EQ(trim("   "), "");
}

TEST(Unicode, FullLowerCasing) {
  EXPECT_EQ(to_lower("ABC"), "abc");
  EXPECT_EQ(to_lower("\xE2\x84\xAA"), "k");                  // KELVIN SIGN
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");              // dotted capital I
  EXPECT_EQ(to_lower("ÄÖ中"), "äö中");
}

TEST(Unicode, DecimalDigitsOfAnyScript) {
  EXPECT_TRUE(is_unicode_decimal(U'7'));
  EXPECT_TRUE(is_unicode_decimal(U'\uFF18'));  // full-width 8
  EXPECT_EQ(unicode_decimal_value(U'\uFF18'), 8);
  EXPECT_TRUE(is_unicode_decimal(U'\u0663'));  // Arabic-Indic 3
  EXPECT_FALSE(is_unicode_decimal(U'\u2460'));  // circled 1 is not decimal
  EXPECT_FALSE(is_unicode_decimal(U'一'));
}

}  // namespace
}  // namespace tessaro
