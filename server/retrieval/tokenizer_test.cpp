#include "server/retrieval/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace tessaro::retrieval
