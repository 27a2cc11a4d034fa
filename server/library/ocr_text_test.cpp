#include "server/library/ocr_text.h"

#include <gtest/gtest.h>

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
  };
  for (const Case& c : cases) EXPECT_EQ(tidy_ocr_text(c.raw), c.tidy) << c.raw;
}

TEST(OcrText, CountsCodePointsThatAreNotSpace) {
  EXPECT_EQ(non_space_count(""), 0u);
  EXPECT_EQ(non_space_count(" a b\u3000中 "), 3u);
  EXPECT_EQ(non_space_count("12345678901234567890"), 20u);
}

}  // namespace
}  // namespace tessaro::library
