/*
 * Checks the UTF-8 helpers against fixed tables, from single decoding steps up to whole-string
 * conversion. The step table pins down what each reading rule does with the same bytes, and the
 * other tests rely on those rules through replacement, cutting, UTF-16, GBK and percent-decoding.
 * Nothing is shared between tests, so they can run in any order.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

// Some literals are split, as in "\xFF" "b", because a hex escape takes every hex digit that
// follows and would swallow the b. ED A0 80 gives three replacements: A0 is above the 9F limit for
// a second byte after ED, so the subpart ends at one byte, and A0 and 80 then stand alone as stray
// continuation bytes.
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
    // Validity and replacement must agree: text is valid exactly when replacing leaves it
    // unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

// One step under each rule at the start of `bytes`, at the edges of every range of lead
// and second bytes.
TEST(Utf8, StepUnderEachRule) {
  struct Expect {
    char32_t cp;
    std::size_t length;
    bool well_formed;
  };
  constexpr char32_t R = 0xFFFD;
  // The strict and replacing columns differ only where a good start breaks off after two or more
  // bytes: E4 B8 41 is a step of 1 under strict and of 2 under replacing. The lead_byte column
  // shows the arithmetic without range checks: F5 80 80 80 gives 5 << 18, which is 0x140000.
  const struct {
    std::string bytes;
    Expect strict, replacing, lead_byte;
  } cases[] = {
      {"A", {0x41, 1, true}, {0x41, 1, true}, {0x41, 1, true}},
      {"\x7F", {0x7F, 1, true}, {0x7F, 1, true}, {0x7F, 1, true}},
      {"\x80", {R, 1, false}, {R, 1, false}, {R, 1, false}},
      {"\xBF\x80", {R, 1, false}, {R, 1, false}, {R, 1, false}},
      {"\xC0\xAF", {R, 1, false}, {R, 1, false}, {0x2F, 2, true}},  // overlong "/"
      {"\xC1\xBF", {R, 1, false}, {R, 1, false}, {0x7F, 2, true}},
      {"\xC2\x80", {0x80, 2, true}, {0x80, 2, true}, {0x80, 2, true}},
      {"\xC2", {R, 1, false}, {R, 1, false}, {R, 1, false}},
      {"\xC2\x41", {R, 1, false}, {R, 1, false}, {R, 1, false}},
      {"\xC2\xC0", {R, 1, false}, {R, 1, false}, {R, 1, false}},
      {"\xDF\xBF", {0x7FF, 2, true}, {0x7FF, 2, true}, {0x7FF, 2, true}},
      {"\xE0\x9F\xBF", {R, 1, false}, {R, 1, false}, {0x7FF, 3, true}},  // overlong
      {"\xE0\xA0\x80", {0x800, 3, true}, {0x800, 3, true}, {0x800, 3, true}},
      {"\xE4\xB8", {R, 1, false}, {R, 2, false}, {R, 1, false}},  // cut short
      {"\xE4\xB8\x41", {R, 1, false}, {R, 2, false}, {R, 1, false}},
      {"\xED\x9F\xBF", {0xD7FF, 3, true}, {0xD7FF, 3, true}, {0xD7FF, 3, true}},
      {"\xED\xA0\x80", {R, 1, false}, {R, 1, false}, {0xD800, 3, true}},  // surrogate
      {"\xEF\xBF\xBF", {0xFFFF, 3, true}, {0xFFFF, 3, true}, {0xFFFF, 3, true}},
      {"\xF0\x8F\xBF\xBF", {R, 1, false}, {R, 1, false}, {0xFFFF, 4, true}},  // overlong
      {"\xF0\x90\x80\x80", {0x10000, 4, true}, {0x10000, 4, true}, {0x10000, 4, true}},
      {"\xF0\x9F\x98", {R, 1, false}, {R, 3, false}, {R, 1, false}},
      {"\xF4\x8F\xBF\xBF", {0x10FFFF, 4, true}, {0x10FFFF, 4, true}, {0x10FFFF, 4, true}},
      {"\xF4\x90\x80\x80", {R, 1, false}, {R, 1, false}, {0x110000, 4, true}},  // past U+10FFFF
      {"\xF5\x80\x80\x80", {R, 1, false}, {R, 1, false}, {0x140000, 4, true}},
      {"\xFF", {R, 1, false}, {R, 1, false}, {R, 1, false}},
  };
  auto same = [](const Utf8Step& got, const Expect& want) {
    return got.cp == want.cp && got.length == want.length && got.well_formed == want.well_formed;
  };
  for (const auto& c : cases) {
    // Names the failing row with its bytes in printable form, since many rows are not text.
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_TRUE(same(utf8_step<Utf8Rule::strict>(c.bytes, 0), c.strict));
    EXPECT_TRUE(same(utf8_step<Utf8Rule::replacing>(c.bytes, 0), c.replacing));
    EXPECT_TRUE(same(utf8_step<Utf8Rule::lead_byte>(c.bytes, 0), c.lead_byte));
  }
}

// The string has 4 code points in 9 bytes (1 + 3 + 4 + 1), so a cut that counted bytes would split
// a character and fail here.
TEST(Utf8, CodePointLengthsAndCuts) {
  std::string s = "a中\xF0\x9F\x98\x80z";
  EXPECT_EQ(cp_length(s), 4u);
  EXPECT_EQ(cp_prefix(s, 2), "a中");
  EXPECT_EQ(cp_prefix(s, 3), "a中\xF0\x9F\x98\x80");
  EXPECT_EQ(cp_prefix(s, 99), s);
  EXPECT_EQ(to_utf8(to_u32(s)), s);
}

// Both directions must stop at the ends of the string. From byte 4, two steps forward go 8, then
// 9, and two steps back go 1, then 0; a fifth step from either end changes nothing.
TEST(Utf8, AdvanceAndRetreatByCodePoints) {
  const std::string s = "a中\xF0\x9F\x98\x80z";  // code points start at bytes 0, 1, 4, 8; 9 bytes
  const struct {
    std::size_t pos, n, advanced, retreated;
  } cases[] = {
      {0, 0, 0, 0}, {0, 1, 1, 0}, {0, 3, 8, 0}, {0, 4, 9, 0}, {0, 5, 9, 0},
      {1, 1, 4, 0}, {4, 1, 8, 1}, {4, 2, 9, 0}, {8, 1, 9, 4}, {9, 1, 9, 8},
      {9, 2, 9, 4}, {9, 4, 9, 0}, {9, 5, 9, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp_advance(s, c.pos, c.n), c.advanced) << c.pos << " + " << c.n;
    EXPECT_EQ(cp_retreat(s, c.pos, c.n), c.retreated) << c.pos << " - " << c.n;
  }
}

TEST(Utf8, FromUtf16) {
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"a\u4E2D", "a中"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},  // a surrogate pair
      {u"\xD83D", "\xEF\xBF\xBD"},             // high surrogate at the end
      {u"\xD83Dx", "\xEF\xBF\xBDx"},
      {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // low before high
      {u"\xFFFF", "\xEF\xBF\xBF"},
  };
  for (const auto& c : cases) {
    // The leading "<" shows that the text is appended and what was there before is kept.
    std::string out = "<";
    append_utf16(out, c.in);
    EXPECT_EQ(out, "<" + c.out);
  }
}

TEST(Utf8, GbkFallbackOnlyForInvalidUtf8) {
  // D6 opens a two-byte sequence in UTF-8, but D0 is no continuation byte, so the input is invalid
  // and is read as GBK.
  EXPECT_EQ(decode_utf8_or_gbk("\xD6\xD0\xCE\xC4"), "中文");  // GBK
  EXPECT_EQ(decode_utf8_or_gbk("中文"), "中文");               // already UTF-8
  EXPECT_EQ(decode_utf8_or_gbk("\xD6\xD0\xFF"), "中\xEF\xBF\xBD");
}

TEST(Utf8, PercentDecoding) {
  EXPECT_EQ(percent_decode("a%20b+c", true), "a b c");
  EXPECT_EQ(percent_decode("a+b", false), "a+b");
  // Escapes without two hex digits, here %zz and the final %, stay in the text as written.
  EXPECT_EQ(percent_decode("%E4%B8%AD%zz%", true), "中%zz%");
  EXPECT_EQ(percent_decode("%FF", true), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tessaro
