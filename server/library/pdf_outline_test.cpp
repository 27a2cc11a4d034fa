/*
 * Checks how outline titles become a chapter for each page, using hand-built outlines and no PDF.
 * Small builders make the entries, and table-driven tests take the steps one at a time: labelling
 * pages from an outline, recognising a chapter title, and filling the pages between labels. A last
 * test chains labelling and filling, so it also covers the map handed from one to the other. The
 * tests share no state, so their order does not matter.
 */
#include "server/library/pdf_outline.h"

#include <gtest/gtest.h>

namespace tessaro::library {
namespace {

// `title` must not be null, since it is assigned to a std::string. A `page` of -1 stands for a
// destination that could not be resolved.
OutlineEntry item(const char* title, int page) {
  OutlineEntry e;
  e.title = title;
  e.page = page;
  return e;
}

// `title` stays absent, which the walk reads as "": no chapter opens, and the current one carries
// on.
OutlineEntry untitled(int page) {
  OutlineEntry e;
  e.page = page;
  return e;
}

// Place the result right after its parent item: the walk starts a nested list with whatever
// chapter is current at that point.
OutlineEntry nested(std::vector<OutlineEntry> list) {
  OutlineEntry e;
  e.is_list = true;
  e.list = std::move(list);
  return e;
}

using Map = std::map<int, std::string>;

TEST(OutlineChapters, ItemsLabelTheirPagesWithTheLatestChapterTitle) {
  struct Case {
    const char* name;
    std::vector<OutlineEntry> outline;
    Map expected;
  } cases[] = {
      {"three top-level items",
       {item("1 Introduction", 0), item("List of figures", 4), item("2 Methods", 9)},
       {{0, "1 Introduction"}, {4, "1 Introduction"}, {9, "2 Methods"}}},
      {"a nested title does not carry back",
       {item("1 Introduction", 0), nested({item("1.1 Basics", 2), item("Summary", 3)}), item("Exercises", 5)},
       {{0, "1 Introduction"}, {2, "1.1 Basics"}, {3, "1.1 Basics"}, {5, "1 Introduction"}}},
      {"a nested list starts from its parent's title",
       {item("1 Intro", 0), nested({item("Preface to part", 1)})},
       {{0, "1 Intro"}, {1, "1 Intro"}}},
      {"before the first chapter title pages get the empty chapter",
       {item("Preface", 0), item("Contents", 1), item("1 Start", 2)},
       {{0, ""}, {1, ""}, {2, "1 Start"}}},
      {"chapter words start chapters like digits",
       {item("Preface", 0), item("第一章 绪论", 1), item("参考文献", 3), item("Appendix A Tables", 5), item("Index", 6)},
       {{0, ""}, {1, "第一章 绪论"}, {3, "第一章 绪论"}, {5, "Appendix A Tables"}, {6, "Appendix A Tables"}}},
      {"full-width and other decimal digits lead a chapter",
       {item("\uFF11 总论", 0), item("\u0663 Arabic-Indic", 3), item("\u0967 Devanagari", 5)},
       {{0, "\uFF11 总论"}, {3, "\u0663 Arabic-Indic"}, {5, "\u0967 Devanagari"}}},
      {"titles are trimmed first; a digit after another word does not count",
       {item(" \u3000 3 Trimmed \n", 1), item("Section 4", 2), item("\u2460 circled one", 4)},
       {{1, "3 Trimmed"}, {2, "3 Trimmed"}, {4, "3 Trimmed"}}},
      {"unresolved items neither set a title nor label a page",
       {item("1 Real", 0), item("2 Dangling", -1), item("Notes", 2)},
       {{0, "1 Real"}, {2, "1 Real"}}},
      {"an untitled item labels its page; a later item wins the same page",
       {item("1 One", 0), untitled(1), item("2 Two", 1)},
       {{0, "1 One"}, {1, "2 Two"}}},
  };
  // Whole maps are compared, so a label too many fails as well as a missing one: "2 Dangling" at
  // -1 must leave no key behind.
  for (const Case& c : cases) EXPECT_EQ(outline_chapters(c.outline), c.expected) << c.name;
}

// The near misses pin down the number rules. "Chapter3" passes because digits need no blank before
// them, while "ChapterIV" fails because letters after a Latin word do. "Part IIII" adds up to 4,
// whose canonical form is "IV", so it is rejected.
TEST(ChapterTitle, DigitsAndChapterWordsOpenAChapter) {
  struct Case {
    const char* title;
    bool opens;
  } cases[] = {
      {"1 Introduction", true},     {"\uFF13 总论", true},        {"  12.3 Trimmed", true},
      {"第一章 绪论", true},        {"第12章", true},             {"第三部分", true},
      {"第二篇 应用", true},        {"第十一节 小结", true},       {"第 3 章 空格", true},
      {"第１２章", true},           {"Chapter 3", true},          {"chapter 3: Data", true},
      {"CHAPTER IV", true},         {"Chapter3", true},           {"PART II", true},
      {"Part One: Basics", true},   {"part b", true},             {"Appendix A", true},
      {"APPENDIX C Tables", true},  {"附录 B", true},              {"附录A 常用函数", true},
      {"附录一", true},             {"附录2", true},
      {"", false},                  {"Preface", false},           {"第一", false},
      {"第章", false},              {"第一课", false},             {"目录", false},
      {"附录", false},              {"附录：参考资料", false},     {"附录Python安装", false},
      {"Chapter", false},           {"Chapters 1-3", false},      {"Particles", false},
      {"Part of speech", false},    {"Appendix Notes", false},    {"ChapterIV", false},
      {"Partition 2", false},       {"Section 4", false},         {"\u2460 circled one", false},
      {"Part IIII", false},         {"A Chapter 1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_chapter_title(c.title), c.opens) << c.title;
}

// `labelled` uses 0-based pages. With labels at 2 and 5 and 8 pages, 0 and 1 stay empty, 2 to 4
// take "1 A" and 5 to 7 take "2 B".
TEST(ChaptersByPage, PagesWithoutAnItemTakeTheNearestEarlierChapter) {
  struct Case {
    const char* name;
    Map labelled;
    int pages;
    std::vector<std::string> expected;
  } cases[] = {
      {"gaps are filled; pages before the first label stay empty",
       {{2, "1 A"}, {5, "2 B"}},
       8,
       {"", "", "1 A", "1 A", "1 A", "2 B", "2 B", "2 B"}},
      {"an empty label passes on too",
       {{0, "1 A"}, {2, ""}},
       4,
       {"1 A", "1 A", "", ""}},
      {"labels beyond the last page are left out", {{1, "1 A"}, {9, "9 Z"}}, 3, {"", "1 A", "1 A"}},
      {"no labels", {}, 2, {"", ""}},
      {"no pages", {{0, "1 A"}}, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(chapters_by_page(c.labelled, c.pages), c.expected) << c.name;
}

// Filling goes by page number, not by outline level: page 6 follows the nested item on page 5, so
// it keeps "1.1 背景" until 第二章 starts on page 7. 习题 opens no chapter and therefore labels page 5
// with "1.1 背景" too.
TEST(ChaptersByPage, AnOutlineWithWordChaptersAndNestedItems) {
  const std::vector<OutlineEntry> outline{
      item("封面", 0),
      item("第一章 绪论", 2),
      nested({item("1.1 背景", 3), item("习题", 5)}),
      item("第二章 方法", 7),
      item("Appendix A", 10),
  };
  EXPECT_EQ(chapters_by_page(outline_chapters(outline), 12),
            (std::vector<std::string>{"", "", "第一章 绪论", "1.1 背景", "1.1 背景", "1.1 背景", "1.1 背景",
                                      "第二章 方法", "第二章 方法", "第二章 方法", "Appendix A", "Appendix A"}));
}

}  // namespace
}  // namespace tessaro::library
