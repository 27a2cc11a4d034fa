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

// The text tokens are read from: the full lower-casing of `text` (ill-formed UTF-8
// replaced first), stored in `buf`.
std::string_view lowered_for_tokens(std::string_view text, std::string& buf);

// Walks the tokens of `text` in tokenize order without building strings:
// on_word(std::string_view) for each word token, then on_ideograph(a, b) for each
// ideograph token, with b == 0 for a unigram.
template <class OnWord, class OnIdeograph>
void for_each_token(std::string_view text, OnWord&& on_word, OnIdeograph&& on_ideograph) {
  std::string buf;
  const std::string_view s = lowered_for_tokens(text, buf);
  const std::size_t n = s.size();

  for (std::size_t i = 0; i < n;) {
    const char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      std::size_t j = i + 1;
      while (j < n && ((s[j] >= 'a' && s[j] <= 'z') || (s[j] >= '0' && s[j] <= '9'))) ++j;
      on_word(s.substr(i, j - i));
      i = j;
    } else {
      ++i;  // bytes of multi-byte characters are all >= 0x80 and separate words
    }
  }

  // Ideographs are exactly the three-byte sequences E4 B8 80 .. E9 BF BF.
  char32_t prev = 0;
  for (std::size_t i = 0; i < n;) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    if (i + len > n) len = n - i;
    char32_t cp = 0;
    if (len == 3 && b0 >= 0xE4 && b0 <= 0xE9) {
      cp = (static_cast<char32_t>(b0 & 0x0F) << 12) |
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
    i += len;
  }
}

}  // namespace tessaro::retrieval
