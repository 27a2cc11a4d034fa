#include "common/utf8.h"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

TEST(Utf8, ReplacementFollowsMaximalSubparts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "abc"},
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE4\xB8" "a", "\xEF\xBF\xBD" "a"},          // truncated sequence: one U+FFFD
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // overlong
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_replace_invalid(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Utf8, CodePointLengthsAndCuts) {
  std::string s = "a中\xF0\x9F\x98\x80z";
  EXPECT_EQ(cp_length(s), 4u);
  EXPECT_EQ(cp_prefix(s, 2), "a中");
  EXPECT_EQ(cp_prefix(s, 3), "a中\xF0\x9F\x98\x80");
  EXPECT_EQ(cp_prefix(s, 99), s);
  EXPECT_EQ(to_utf8(to_u32(s)), s);
}

TEST(Utf8, GbkFallbackOnlyForInvalidUtf8) {
  EXPECT_EQ(decode_utf8_or_gbk("\xD6\xD0\xCE\xC4"), "中文");  // GBK
  EXPECT_EQ(decode_utf8_or_gbk("中文"), "中文");               // already UTF-8
  EXPECT_EQ(decode_utf8_or_gbk("\xD6\xD0\xFF"), "中\xEF\xBF\xBD");
}

TEST(Utf8, PercentDecoding) {
  EXPECT_EQ(percent_decode("a%20b+c", true), "a b c");
  EXPECT_EQ(percent_decode("a+b", false), "a+b");
  EXPECT_EQ(percent_decode("%E4%B8%AD%zz%", true), "中%zz%");
  EXPECT_EQ(percent_decode("%FF", true), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tessaro
