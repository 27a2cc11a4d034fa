#include "server/library/ocr_text.h"

#include <gtest/gtest.h>

#include "tests/library/pdf_builder.h"

namespace tessaro::library {
namespace {

TEST(OcrText, SpacesBetweenChineseCharactersGoOthersBecomeOne) {
  struct Case {
    const char* raw;
    const char* tidy;
  } cases[] = {
      {"", ""},
      {" \n\t ", ""},
      {"扫 描 教 材", "扫描教材"},
      {"第 1 章 概 述", "第 1 章概述"},  // a digit keeps its spaces
      {"R 语 言 入 门 ， 第 二 版 。", "R 语言入门，第二版。"},
      {"Hello   world\n\nnext line", "Hello world next line"},
      {"中 文\nEnglish 中 文", "中文 English 中文"},
      {"（ 注 ） ：", "（注）："},
      {"日本 語 カナ", "日本語カナ"},
      {"a\xff b", "a\xef\xbf\xbd b"},  // a broken byte becomes U+FFFD
      // A closing quote that closes nothing is the gap after a section number misread.
      {"5.3 \u201D段 落\n5.4\u201D \u201D页 面", "5.3 段落 5.4 页面"},
      {"以 \u201C东 南\n西 北 \u201D的 方 式", "以\u201C东南西北\u201D的方式"},
      {"of \u201Ccopyleft\u201D, which", "of \u201Ccopyleft\u201D, which"},
  };
  for (const Case& c : cases) EXPECT_EQ(tidy_ocr_text(c.raw), c.tidy) << c.raw;
}

TEST(OcrText, CountsCodePointsThatAreNotSpace) {
  EXPECT_EQ(non_space_count(""), 0u);
  EXPECT_EQ(non_space_count(" a b\u3000中 "), 3u);
  EXPECT_EQ(non_space_count("12345678901234567890"), 20u);
}

// The script is known once a book shows Latin script, or a line of Chinese.
TEST(OcrText, ABookIsInLatinScriptOnlyAfterAPageOfLettersWithHardlyAnyHan) {
  const std::string prose = "The mean of a sample is its sum over its size. ";  // 35 letters
  struct Case {
    std::string text;
    bool latin, known;
  } cases[] = {
      {"", false, false},
      {testing::repeat(prose, 17), false, false},  // 595 letters: too few to judge
      {testing::repeat(prose, 18), true, true},
      {testing::repeat("1234 + 5678 = ", 200), false, false},  // digits are no letters
      {testing::repeat("Déjà vu, naïve café. ", 40), true, true},
      {testing::repeat(prose, 50) + "扫描的教材也能学习统计学", true, true},  // 12 Han in 1750 letters
      {testing::repeat(prose, 50) + testing::repeat("扫描的教材也能学习", 2), false, false},  // 18
      {testing::repeat(prose, 10) + "扫描的教材也能学习统计学", false, false},  // a stray few
      {testing::repeat(prose, 10) + testing::repeat("扫描的教材也能学习", 3), false, true},
      {testing::repeat("扫描的教材也能学习。", 200), false, true},
  };
  for (const Case& c : cases) {
    ScriptCount seen;
    seen.add(c.text);
    EXPECT_EQ(in_latin_script(seen), c.latin) << seen.latin << " letters, " << seen.han << " Han";
    EXPECT_EQ(script_known(seen), c.known) << seen.latin << " letters, " << seen.han << " Han";
  }
  // Pages add up.
  ScriptCount book;
  for (int page = 0; page < 18; ++page) book.add(prose);
  EXPECT_TRUE(in_latin_script(book));
  book.add(testing::repeat("扫描的教材也能学习", 2));
  EXPECT_FALSE(in_latin_script(book));
}

}  // namespace
}  // namespace tessaro::library
