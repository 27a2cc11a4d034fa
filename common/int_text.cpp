/*
 * Reads whole numbers from text through one template, which runs over bytes for ASCII and over
 * code points for digits of any script. read_int trims the text and picks the digit function; the
 * clamping and throwing forms call it and act on the reason it reports.
 */
#include "common/int_text.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/unicode.h"
#include "common/utf8.h"

namespace tessaro {
namespace {

bool is_ascii_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int ascii_digit_value(char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

// Sign and digits of a text already trimmed, one element per character.
template <class Char, class DigitValue>
std::optional<std::int64_t> read_trimmed(std::basic_string_view<Char> s, DigitValue digit_value, IntTextError* why) {
  auto fail = [&](IntTextError e) -> std::optional<std::int64_t> {
    if (why) *why = e;
    return std::nullopt;
  };
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Accumulated as a negative number, so that INT64_MIN fits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t acc = 0;
  bool digits = false, beyond = false;  // a text that is no number is malformed whatever its length
  for (; i < s.size(); ++i) {
    if (s[i] == '_') {
      // The next character must be a digit, so "1__0" fails at its first underscore and "1_" at
      // its end.
      if (!digits || i + 1 >= s.size() || digit_value(s[i + 1]) < 0) return fail(IntTextError::malformed);
      continue;
    }
    const int d = digit_value(s[i]);
    if (d < 0) return fail(IntTextError::malformed);
    digits = true;
    // Tests whether acc * 10 - d would fall below kMin, without overflowing. With acc at
    // -922337203685477580, d = 8 passes and gives exactly kMin; for d = 9 the bound is
    // -922337203685477579, so the number is beyond. The scan still goes on, because a later bad
    // character makes the text malformed instead.
    if (beyond || acc < (kMin + d) / 10) {
      beyond = true;
    } else {
      acc = acc * 10 - d;
    }
  }
  if (!digits) return fail(IntTextError::malformed);
  // 9223372036854775808 without a minus also ends at kMin, which has no positive counterpart to
  // return.
  if (beyond || (!negative && acc == kMin)) return fail(IntTextError::out_of_range);
  return negative ? acc : -acc;
}

}  // namespace

std::optional<std::int64_t> read_int(std::string_view text, Digits digits, IntTextError* why) {
  if (digits == Digits::any_script) {
    // Kept in a named variable because the view passed on refers to its characters.
    const std::u32string s = to_u32(trim(text));
    return read_trimmed(std::u32string_view(s), unicode_decimal_value, why);
  }
  while (!text.empty() && is_ascii_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_blank(text.back())) text.remove_suffix(1);
  return read_trimmed(text, ascii_digit_value, why);
}

std::optional<std::int64_t> read_int_clamped(std::string_view text, std::int64_t lo, std::int64_t hi) {
  IntTextError why{};
  if (const auto n = read_int(text, Digits::ascii, &why)) return std::clamp(*n, lo, hi);
  if (why != IntTextError::out_of_range) return std::nullopt;
  // An out-of-range text has passed the syntax check, so a '-' anywhere in it can only be its
  // sign.
  return text.find('-') == std::string_view::npos ? hi : lo;
}

std::int64_t parse_int(std::string_view text) {
  IntTextError why{};
  if (auto v = read_int(text, Digits::ascii, &why)) return *v;
  if (why == IntTextError::out_of_range)
    throw std::invalid_argument("integer too large: '" + std::string(text) + "'");
  throw std::invalid_argument("invalid literal for int() with base 10: '" + std::string(text) + "'");
}

}  // namespace tessaro
