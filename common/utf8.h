#pragma once
// UTF-8 helpers. Lengths, budgets and cuts in this program count code points.
//
// Three ways of walking UTF-8 share one decoder, utf8_step, and differ only in how they
// read ill-formed bytes (Utf8Rule); the boundary-only walks (cp_length, cp_offset,
// cp_advance, cp_retreat) decode nothing and only tell lead bytes from continuation bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaro {

// How a walk reads bytes that are not well-formed UTF-8.
enum class Utf8Rule {
  // Well-formed sequences only (no overlongs, surrogates or code points past U+10FFFF);
  // an ill-formed byte is a step of its own. For walks that only need to skip what is
  // not text (the tokenizer) or to know that there is some (validation).
  strict,
  // As strict, but an ill-formed sequence is one step over its maximal subpart (the
  // longest start of a well-formed sequence), as Python's errors="replace" reads it.
  replacing,
  // The lead byte alone gives the length (C0, C1 and F5..FF included) and continuation
  // bytes are only checked to be 10xxxxxx; anything else is a step of one byte. For
  // character tests on text that is valid already, where the range checks buy nothing.
  lead_byte,
};

// One step of a walk: the code point (U+FFFD when the bytes are ill-formed under the
// rule), how many bytes it took (at least 1), and whether they were well formed.
struct Utf8Step {
  char32_t cp;
  std::size_t length;
  bool well_formed;
};

// True for the bytes 10xxxxxx, which continue a sequence and never begin one.
inline bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The step at byte `i` of `s`. REQUIRES: i < s.size(). Always inlined: a call per code
// point would cost the tokenizer more than the step itself.
template <Utf8Rule R>
[[gnu::always_inline]] inline Utf8Step utf8_step(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if constexpr (R == Utf8Rule::lead_byte) {
    if (lead < 0xC0) return {0xFFFD, 1, false};
    n = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  } else if (lead >= 0xE0 && lead <= 0xEF) {  // first: Chinese text is mostly these
    n = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  // Ill-formed after `good` bytes: the maximal subpart is those bytes.
  const auto ill_formed = [](std::size_t good) -> Utf8Step {
    return {0xFFFD, R == Utf8Rule::replacing ? good : 1, false};
  };
  if (i + n > s.size()) {  // cut short, so ill-formed: how far does it get?
    std::size_t k = 1;
    if constexpr (R == Utf8Rule::replacing) {
      while (i + k < s.size() && byte(k) >= (k == 1 ? lo : 0x80) && byte(k) <= (k == 1 ? hi : 0xBF)) ++k;
    }
    return ill_formed(k);
  }
  // Unrolled: this is the inner loop of tokenizing and validating.
  const unsigned char b1 = byte(1);
  if (b1 < lo || b1 > hi) return ill_formed(1);
  if (n == 2) return {static_cast<char32_t>(((lead & 0x1F) << 6) | (b1 & 0x3F)), 2, true};
  if (!is_continuation(s[i + 2])) return ill_formed(2);
  const unsigned char b2 = byte(2);
  if (n == 3) return {static_cast<char32_t>(((lead & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F)), 3, true};
  if (!is_continuation(s[i + 3])) return ill_formed(3);
  const unsigned char b3 = byte(3);
  return {static_cast<char32_t>(((lead & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F)), 4,
          true};
}

// Calls on_step(offset, step) for each step of `s` under rule R, in order.
template <Utf8Rule R, class OnStep>
inline void for_each_step(std::string_view s, OnStep&& on_step) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = utf8_step<R>(s, i);
    on_step(i, step);
    i += step.length;
  }
}

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing every ill-formed sequence with U+FFFD
// (maximal-subpart rule, as Python's errors="replace").
std::string utf8_replace_invalid(std::string_view bytes);

// Decodes valid UTF-8 into code points. REQUIRES: is_valid_utf8(s), else ill-formed
// bytes come out as U+FFFD.
std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t cp);
// Appends UTF-16 text as UTF-8; an unpaired surrogate becomes U+FFFD.
void append_utf16(std::string& out, std::u16string_view s);

// Number of code points in valid UTF-8.
std::size_t cp_length(std::string_view s);
// The first `n` code points of `s` (all of it when shorter).
std::string_view cp_prefix(std::string_view s, std::size_t n);
// Byte offset of code point `n` (s.size() when beyond the end).
std::size_t cp_offset(std::string_view s, std::size_t n);
// Byte position `n` code points after the boundary `pos` (s.size() when fewer follow).
std::size_t cp_advance(std::string_view s, std::size_t pos, std::size_t n);
// Byte position `n` code points before the boundary `pos` (0 when fewer precede).
std::size_t cp_retreat(std::string_view s, std::size_t pos, std::size_t n);

// UTF-8 when valid; otherwise GBK with U+FFFD for undecodable sequences.
std::string decode_utf8_or_gbk(std::string_view bytes);

// Percent-decoding of a URL component as UTF-8 with replacement; '+' becomes a
// blank when `plus_is_space`.
std::string percent_decode(std::string_view s, bool plus_is_space);

}  // namespace tessaro
