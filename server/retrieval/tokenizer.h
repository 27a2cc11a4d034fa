#pragma once
// Tokens for retrieval: ASCII word tokens and Chinese ideograph unigrams/bigrams.
//
// A word token is a maximal run of a-z0-9 in the Unicode lower-cased text. An ideograph
// token is "c:" plus one ideograph (U+4E00..U+9FFF) or two adjacent ones. All word
// tokens come first, in text order, then all ideograph tokens: for a run w1..wn,
// c:w1, c:w1w2, c:w2, ..., c:wn. Everything else (kana, Hangul, extension-block
// ideographs, accented or full-width letters, punctuation) yields nothing.
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::retrieval {

inline constexpr char32_t kIdeographFirst = 0x4E00;
inline constexpr char32_t kIdeographLast = 0x9FFF;

inline bool is_ideograph(char32_t cp) { return cp >= kIdeographFirst && cp <= kIdeographLast; }

// An absent text is passed as the empty view.
std::vector<std::string> tokenize(std::string_view text);

namespace detail {

// Lower-cased word characters a-z0-9 of an ASCII byte, or 0.
inline char word_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return static_cast<char>(c);
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return 0;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is ill-formed.
inline std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    const auto bk = static_cast<unsigned char>(s[i + k]);
    if (bk < 0x80 || bk > 0xBF) return 0;
  }
  return len;
}

}  // namespace detail

// Walks the tokens of `text` in tokenize order without building token strings:
// on_word(std::string_view) for each word token, then on_ideograph(a, b) for each
// ideograph token, with b == 0 for a unigram. Ill-formed UTF-8 bytes separate tokens.
//
// Of all non-ASCII characters, full Unicode lower-casing turns only two into a-z0-9:
// KELVIN SIGN (U+212A) into k, and LATIN CAPITAL LETTER I WITH DOT ABOVE (U+0130) into
// i + U+0307, which ends the word. Ideographs are caseless and nothing lower-cases into
// one. So the walk reads the text directly; the tests hold it against lower-casing every
// code point with the Unicode library.
template <class OnWord, class OnIdeograph>
void for_each_token(std::string_view s, OnWord&& on_word, OnIdeograph&& on_ideograph) {
  const std::size_t n = s.size();
  std::string word;
  auto flush = [&] {
    if (!word.empty()) {
      on_word(std::string_view(word));
      word.clear();
    }
  };
  for (std::size_t i = 0; i < n;) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (const char w = detail::word_char(c)) {
        word += w;
      } else {
        flush();
      }
      ++i;
    } else if (c == 0xE2 && i + 2 < n && s[i + 1] == '\x84' && s[i + 2] == '\xAA') {  // U+212A
      word += 'k';
      i += 3;
    } else if (c == 0xC4 && i + 1 < n && s[i + 1] == '\xB0') {  // U+0130
      word += 'i';
      flush();
      i += 2;
    } else {
      flush();
      ++i;  // the rest of a sequence is never ASCII or a lead byte of the two above
    }
  }
  flush();

  char32_t prev = 0;
  for (std::size_t i = 0; i < n;) {
    const std::size_t len = detail::sequence_length(s, i);
    char32_t cp = 0;
    if (len == 3) {
      cp = (static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x0F) << 12) |
           (static_cast<char32_t>(static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
           static_cast<char32_t>(static_cast<unsigned char>(s[i + 2]) & 0x3F);
    }
    if (is_ideograph(cp)) {
      if (prev != 0) on_ideograph(prev, cp);
      on_ideograph(cp, char32_t{0});
      prev = cp;
    } else {
      prev = 0;
    }
    i += len == 0 ? 1 : len;
  }
}

}  // namespace tessaro::retrieval
