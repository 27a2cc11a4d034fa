/*
 * Checks the language rules with tables of messages and letter counts, including counts that fall
 * exactly on a threshold.
 */
#include "common/text_language.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaro {
namespace {

TEST(Language, Messages) {
  struct Case {
    std::string text;
    bool chinese;
  };
  // The bar is a tenth of the letters: 6 of 34 gives 60 >= 34, Chinese; 2 of 29 gives 20 < 29, not
  // Chinese.
  const Case cases[] = {
      {"R 里的向量是什么？", true},
      {"What is a vector in R?", false},
      {"如何用 \\documentclass 设置 article 的 fontsize", true},  // 6 of 34 letters
      {"how does \\usepackage{ctex} handle 字体", false},        // 2 of 29
      {"", false},
      {"1 + 1 = ?", false},
      {"ベクトル", false},  // kana are no ideographs
  };
  for (const Case& c : cases) EXPECT_EQ(is_chinese_message(c.text), c.chinese) << c.text;
}

TEST(Language, Books) {
  struct Case {
    LetterCounts letters;
    const char* want;
  };
  // The last three rows pin the bars: 30% is still "zh", 5% still "mixed", and 4% (80 < 100) falls
  // to "en".
  const Case cases[] = {
      {{0, 166895}, "en"},    // R-intro
      {{43307, 76079}, "zh"}, // lshort-zh-cn
      {{28548, 174258}, "mixed"},  // the ctex manual
      {{0, 0}, "en"},
      {{30, 70}, "zh"},
      {{5, 95}, "mixed"},
      {{4, 96}, "en"},
  };
  // book_language returns a C string, so EXPECT_STREQ compares the text and not the pointers.
  for (const Case& c : cases) EXPECT_STREQ(book_language(c.letters), c.want) << c.letters.han << "/" << c.letters.latin;
  EXPECT_TRUE(language_matches("mixed", true));
  EXPECT_TRUE(language_matches("mixed", false));
  EXPECT_TRUE(language_matches("zh", true));
  EXPECT_FALSE(language_matches("zh", false));
  EXPECT_FALSE(language_matches("en", true));
}

}  // namespace
}  // namespace tessaro
