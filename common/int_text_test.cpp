/*
 * Pins down which texts count as whole numbers, where the 64-bit range ends and which failure is
 * reported. Tables pair each text with its outcome under both digit sets, and check_both runs
 * every row twice through check. The clamping and throwing forms have their own tests, down to the
 * exact messages.
 */
#include "common/int_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <variant>

namespace tessaro {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A value, or the reason read_int gives none.
using Outcome = std::variant<std::int64_t, IntTextError>;
constexpr IntTextError kBad = IntTextError::malformed;
constexpr IntTextError kBig = IntTextError::out_of_range;

// One text with its outcome under each digit set; the two differ where digits or blanks beyond
// ASCII occur.
struct Case {
  const char* text;
  Outcome ascii, any_script;
};

// Compares the value when one is expected, otherwise both the absence of a value and the reason
// for it.
void check(const char* text, Digits digits, const Outcome& expected) {
  IntTextError why{};
  const auto got = read_int(text, digits, &why);
  if (const auto* value = std::get_if<std::int64_t>(&expected)) {
    // An empty optional never equals a value, so a wrongly refused text fails here too.
    EXPECT_EQ(got, *value);
  } else {
    EXPECT_EQ(got, std::nullopt);
    EXPECT_EQ(why, std::get<IntTextError>(expected));
  }
}

// N is deduced from the array, so a table can grow without a count to keep in step.
template <std::size_t N>
void check_both(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    // Names the text in a failure, which would otherwise point only at the shared lines in check.
    SCOPED_TRACE(c.text);
    check(c.text, Digits::ascii, c.ascii);
    check(c.text, Digits::any_script, c.any_script);
  }
}

TEST(ReadInt, FormsInBothDigitSets) {
  const Case cases[] = {
      {"42", 42, 42},
      {" 42\n", 42, 42},
      {"\t\v\f\r 5 ", 5, 5},
      {"+7", 7, 7},
      {"-7", -7, -7},
      {"1_000", 1000, 1000},
      {"-1_000", -1000, -1000},
      {"007", 7, 7},
      {"000000000000000000000042", 42, 42},  // leading zeros do not count toward the range
      {"", kBad, kBad},
      {" ", kBad, kBad},
      {"+", kBad, kBad},
      {"-", kBad, kBad},
      {"1__0", kBad, kBad},
      {"_1", kBad, kBad},
      {"+_1", kBad, kBad},
      {"1_", kBad, kBad},
      {"4 2", kBad, kBad},
      {"- 1", kBad, kBad},
      {"--1", kBad, kBad},
      {"+-1", kBad, kBad},
      {"9001.0", kBad, kBad},
      {"0x10", kBad, kBad},
      {"85分", kBad, kBad},
      {"\u2460", kBad, kBad},  // circled 1 is no decimal digit
      // Digits and white space beyond ASCII count only for text a person wrote.
      {"١٢", kBad, 12},
      {"８５", kBad, 85},
      {"8５", kBad, 85},
      {"\u3000९०\n", kBad, 90},
      {"\u00A07", kBad, 7},
  };
  check_both(cases);
}

// Steps across both ends by one, since an error in the overflow test shows only there: nineteen
// digits may fit or not. In "99999999999999999999x" the range is passed at the nineteenth nine,
// yet the x must still make it malformed.
TEST(ReadInt, WholeSixtyFourBitRangeAndNoFurther) {
  const Case cases[] = {
      {"9223372036854775807", kMax, kMax},
      {"9223372036854775806", kMax - 1, kMax - 1},
      {"9223372036854775808", kBig, kBig},
      {"9_223_372_036_854_775_807", kMax, kMax},
      {"+9223372036854775807", kMax, kMax},
      {"-9223372036854775808", kMin, kMin},
      {"-9223372036854775807", kMin + 1, kMin + 1},
      {"-9223372036854775809", kBig, kBig},
      {"2000000000000000000", 2000000000000000000, 2000000000000000000},
      {"99999999999999999", 99999999999999999, 99999999999999999},
      {"100000000000000000", 100000000000000000, 100000000000000000},
      {"100000000000000001", 100000000000000001, 100000000000000001},
      {"1000000000000000009", 1000000000000000009, 1000000000000000009},
      {"99999999999999999999", kBig, kBig},
      {"-99999999999999999999", kBig, kBig},
      {"９２２３３７２０３６８５４７７５８０７", kBad, kMax},
      {"９２２３３７２０３６８５４７７５８０８", kBad, kBig},
      // Not a number at all, however long.
      {"99999999999999999999x", kBad, kBad},
      {"99999999999999999999_", kBad, kBad},
  };
  check_both(cases);
}

TEST(IntText, DecimalIntegerRules) {
  EXPECT_EQ(parse_int("9001"), 9001);
  EXPECT_EQ(parse_int(" 42 "), 42);
  EXPECT_EQ(parse_int("-1"), -1);
  EXPECT_EQ(parse_int("+7"), 7);
  EXPECT_EQ(parse_int("1_000"), 1000);
  // The last text is well formed but too large; both kinds of failure throw the same exception
  // type, so only the message tells them apart.
  for (const char* bad : {"", "abc", "9001.0", "0x10", "1__0", "_1", "--1", "1_", "99999999999999999999999"}) {
    EXPECT_THROW(parse_int(bad), std::invalid_argument) << bad;
  }
}

// Both limits are tried exactly and one beyond at the top and bottom. Numbers too long for 64 bits
// go to the limit on their side, while the same digits with an x give nothing.
TEST(IntText, ClampedSettings) {
  const struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"640", 640}, {"199", 200}, {"200", 200}, {"2000", 2000}, {"2001", 2000}, {" -5 ", 200},
      {"99999999999999999999", 2000}, {"-99999999999999999999", 200}, {"abc", std::nullopt}, {"1.5", std::nullopt},
      {"", std::nullopt}, {"99999999999999999999x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_int_clamped(c.text, 200, 2000), c.want) << c.text;
}

TEST(IntText, FailuresSayWhich) {
  // Returns the exception's text, or a marker that matches no expected message when parse_int
  // succeeds.
  auto message = [](const char* text) {
    try {
      parse_int(text);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(message("9x"), "invalid literal for int() with base 10: '9x'");
  // A full-width digit is malformed here, because parse_int reads ASCII digits only.
  EXPECT_EQ(message("８"), "invalid literal for int() with base 10: '８'");
  // The leading blank stays in the message: read_int trims its own view, not the caller's.
  EXPECT_EQ(message(" 9223372036854775808"), "integer too large: ' 9223372036854775808'");
}

}  // namespace
}  // namespace tessaro
