#include "server/retrieval/list_pages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tessaro::retrieval {
namespace {

constexpr std::optional<ListPage> kText = std::nullopt;
constexpr std::optional<ListPage> kContents = ListPage::contents;
constexpr std::optional<ListPage> kIndex = ListPage::index;

// A chunk of an installed book as ingestion stored it, one per file.
std::string chunk_of(const std::string& name) {
  const char* source = std::getenv("TESSARO_SOURCE_DIR");
  if (!source) {
    ADD_FAILURE() << "TESSARO_SOURCE_DIR is not set";
    return {};
  }
  std::ifstream in(std::filesystem::path(source) / "tests/retrieval/fixtures/list_pages" / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::string text{std::istreambuf_iterator<char>(in), {}};
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Chunks of R-intro, refman, lshort-zh-cn and ctex: the contents and index pages, and
// ordinary pages full of numbers, dots and short lines.
TEST(ListPages, ChunksOfInstalledBooks) {
  const struct {
    const char* file;
    std::optional<ListPage> want;
  } cases[] = {
      {"R-intro-p3-contents.txt", kContents},  // "5 Arrays and matrices . . . 20 5.1 Arrays . . . 20"
      {"R-intro-p6-contents-tail.txt", kContents},  // the short last chunk of a page
      {"lshort-zh-cn-p9-contents.txt", kContents},  // chapters without leaders, sections with them
      {"ctex-p1-abstract-and-contents.txt", kContents},  // the abstract, then the contents: mostly contents
      {"refman-p2-contents.txt", kContents},  // names without outline numbers
      {"R-intro-p108-index.txt", kIndex},  // leaders to pages in no order
      {"lshort-zh-cn-p133-index.txt", kIndex},  // "\\fbox, 33", 索引
      {"refman-p2376-index-page-run.txt", kIndex},  // opens with the pages of the entry before
      {"refman-p2341-index-page-by-page.txt", kIndex},  // "iris, 753 islands, 754": one topic a page
      {"ctex-p158-index-numbers-only.txt", kIndex},  // nothing but line numbers of one entry
      {"ctex-p157-code-index.txt", kIndex},
      {"ctex-p154-change-history.txt", kIndex},  // changes, each with its page
      {"R-intro-p26-chapter-text.txt", kText},
      {"R-intro-p23-code-number-vector.txt", kText},  // c(60, 49, 40, 61, ...)
      {"R-intro-p113-references.txt", kText},
      {"lshort-zh-cn-p90-numbered-list.txt", kText},
      {"lshort-zh-cn-p3-acknowledgement-table.txt", kText},  // a table row of dots
      {"ctex-p42-numbered-code.txt", kText},  // "= true , 169 cs4size"
      {"ctex-p28-number-table.txt", kText},   // "0 42 42.157 49 初号": decimals, not outline numbers
      {"ctex-p2-contents-end-and-text.txt", kText},  // the last lines of the contents, then text
      {"refman-p1090-example-number-vectors.txt", kText},
      {"refman-p346-numbers-in-prose.txt", kText},  // "1252 (Western European), 1250 (Central European)"
  };
  for (const auto& c : cases) EXPECT_EQ(list_page_kind(chunk_of(c.file)), c.want) << c.file;
}

TEST(ListPages, ShapesOfOtherBooks) {
  const struct {
    const char* name;
    const char* text;
    std::optional<ListPage> want;
  } cases[] = {
      {"outline numbers without leaders",
       "目录 第一章 绪论 1 1.1 研究背景 1 1.2 研究内容 3 第二章 相关工作 5 2.1 检索 5 2.2 排序 8 第三章 方法 11",
       kContents},
      {"ellipsis leaders", "第一章 绪论 ……………… 1 第二章 方法 ……………… 7 第三章 实验 ……………… 15",
       kContents},
      {"front-matter pages", "Foreword . . . . . v Preface . . . . . vii 1 Basics . . . . . 1", kContents},
      {"two entries are enough", "Preface . . . . 1 Introduction . . . . 3", kContents},
      {"full-width commas", "页眉，72 页脚，73 字号，61 字体，61 字距，64", kIndex},
      {"one leader in prose", "The steps follow. . . . 12 of them are needed before the system is ready to be used.",
       kText},
      {"years in prose", "The editions of 1988, 1992, 1998, 2008 and 2016 differ mostly in their examples.", kText},
      {"numbered lines ending in commas", "12 a = 1, 13 b = 2, 14 c = 3, 15 d = 4, 16 }", kText},
      {"nothing", "", kText},
  };
  for (const auto& c : cases) EXPECT_EQ(list_page_kind(c.text), c.want) << c.name;
}

}  // namespace
}  // namespace tessaro::retrieval
