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

#include "common/utf8.h"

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
  for_each_step<Utf8Rule::strict>(s, [&](std::size_t, const Utf8Step& step) {
    if (is_ideograph(step.cp)) {
      if (prev != 0) on_ideograph(prev, step.cp);
      on_ideograph(step.cp, char32_t{0});
      prev = step.cp;
    } else {
      prev = 0;
    }
  });
}

}  // namespace tessaro::retrieval
