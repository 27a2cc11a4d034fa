#include "server/retrieval/tokenizer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "common/utf8.h"
#include "tests/support/token_reference.h"

namespace tessaro::retrieval {
namespace {

using Tokens = std::vector<std::string>;

struct Case {
  const char* text;
  Tokens tokens;
};

TEST(Tokenize, Table) {
  const Case cases[] = {
      {"AI 学习方法", {"ai", "c:学", "c:学习", "c:习", "c:习方", "c:方", "c:方法", "c:法"}},
      {"Hello, World 42!", {"hello", "world", "42"}},
      {"café BM25-based", {"caf", "bm25", "based"}},
      {"AI学习", {"ai", "c:学", "c:学习", "c:习"}},
      // Words first, then ideographs, whatever their order in the text.
      {"学 x 习 y", {"x", "y", "c:学", "c:习"}},
      // Anything that is not an ideograph breaks the bigram chain.
      {"学，习 学a习", {"a", "c:学", "c:习", "c:学", "c:习"}},
      {"学", {"c:学"}},
      // The range ends are ideographs, their neighbours are not.
      {"\u4E00\u9FFF", {"c:\u4E00", "c:\u4E00\u9FFF", "c:\u9FFF"}},
      {"\u4DFF\uA000", {}},
      // KELVIN SIGN lower-cases to k; dotted capital I to i + U+0307, which ends the word.
      {"\u212Aelvin", {"kelvin"}},
      {"\u0130stanbul", {"i", "stanbul"}},
      {"MIXED Case ÀBC", {"mixed", "case", "bc"}},
      // Kana, Hangul, Extension A and B, Compatibility Ideographs, full-width Latin.
      {"ひらがなカタカナ", {}},
      {"한국어", {}},
      {"\u3400\U00020000\uF900", {}},
      {"ＡＢＣ１２３", {}},
      {"", {}},
      {" ,.;!?—", {}},
      // Ill-formed bytes separate like any other non-token character.
      {"ab\xFF" "cd\xE5\xAD", {"ab", "cd"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokenize(c.text), c.tokens) << c.text;
}

TEST(Tokenize, RunOfNIdeographsGivesTwoNMinusOne) {
  std::string run;
  for (int n = 1; n <= 6; ++n) {
    run += "学";
    EXPECT_EQ(tokenize(run).size(), static_cast<std::size_t>(2 * n - 1)) << n;
  }
}

std::string lines(const Tokens& tokens) {
  std::string out;
  for (const std::string& t : tokens) out += t + "\n";
  return out;
}

// The tokenizer's walk, one token per line, without a string per token.
std::string walk_lines(std::string_view text) {
  std::string words, ideographs;
  for_each_token(
      text, [&](std::string_view w) { (words += w) += '\n'; },
      [&](char32_t a, char32_t b) {
        ideographs += "c:";
        append_utf8(ideographs, a);
        if (b != 0) append_utf8(ideographs, b);
        ideographs += '\n';
      });
  return words + ideographs;
}

TEST(Tokenize, AgreesWithUnicodeLowerCasingOnEveryCodePoint) {
  // Each code point between two word characters: whatever it lower-cases to shows as
  // joined or split words, or as ideograph tokens.
  std::string batch;
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    batch += "x";
    append_utf8(batch, cp);
    batch += "y ";
    if (batch.size() > 60000 || cp == 0x10FFFF) {
      ASSERT_EQ(walk_lines(batch), reference_token_lines(batch)) << "near U+" << std::hex << static_cast<int>(cp);
      batch.clear();
    }
  }
}

TEST(Tokenize, AgreesWithUnicodeLowerCasingOnRandomBytes) {
  // Pieces that make and break sequences: the two special letters cut apart, ideographs,
  // stray lead and continuation bytes, overlong and surrogate encodings.
  const std::vector<std::string> pieces = {"a", "Z", "7", " ", "\xE2", "\x84", "\xAA", "\xC4", "\xB0",
                                           "\u212A", "\u0130", "\u5B66", "\u4E60", "\xE5", "\xAD", "\xF0",
                                           "\xC0\xAF", "\xED\xA0\x80", "\u00C9", "\u3042", "\U00020000"};
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    ASSERT_EQ(lines(tokenize(s)), reference_token_lines(s)) << ::testing::PrintToString(s);
  }
}

}  // namespace
}  // namespace tessaro::retrieval
