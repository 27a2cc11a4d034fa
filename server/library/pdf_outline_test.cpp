/*
 * Checks outline_chapters against whole expected maps, so a page labelled by mistake fails a case
 * just as a missing one does. Small builders make the entries: titled items, untitled items and
 * nested lists. The cases sit in one table and run in a single test, so each carries a name for
 * its failure message.
 */
#include "server/library/pdf_outline.h"

#include <gtest/gtest.h>

namespace tessaro::library {
namespace {

OutlineEntry item(const char* title, int page) {
  OutlineEntry e;
  e.title = title;
  e.page = page;
  return e;
}

// Leaves the title unset, which takes the walk through its value_or fallback.
OutlineEntry untitled(int page) {
  OutlineEntry e;
  e.page = page;
  return e;
}

OutlineEntry nested(std::vector<OutlineEntry> list) {
  OutlineEntry e;
  e.is_list = true;
  e.list = std::move(list);
  return e;
}

using Map = std::map<int, std::string>;

// In the second case "1.1 Basics" labels pages 2 and 3 inside the nested list, yet page 5 gets "1
// Introduction", because the nested walk changed its own copy of the title. U+2460 is a numeral
// but not a decimal digit, so page 4 keeps "3 Trimmed".
TEST(OutlineChapters, ItemsLabelTheirPagesWithTheLatestDigitLedTitle) {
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
      {"before the first digit-led title pages get the empty chapter",
       {item("Preface", 0), item("Chapter 1", 1), item("1 Start", 2)},
       {{0, ""}, {1, ""}, {2, "1 Start"}}},
      {"full-width and other decimal digits lead a chapter",
       {item("\uFF11 总论", 0), item("\u0663 Arabic-Indic", 3), item("\u0967 Devanagari", 5)},
       {{0, "\uFF11 总论"}, {3, "\u0663 Arabic-Indic"}, {5, "\u0967 Devanagari"}}},
      {"titles are trimmed first; a digit after a word does not count",
       {item(" \u3000 3 Trimmed \n", 1), item("Part 4", 2), item("\u2460 circled one", 4)},
       {{1, "3 Trimmed"}, {2, "3 Trimmed"}, {4, "3 Trimmed"}}},
      {"unresolved items neither set a title nor label a page",
       {item("1 Real", 0), item("2 Dangling", -1), item("Notes", 2)},
       {{0, "1 Real"}, {2, "1 Real"}}},
      {"an untitled item labels its page; a later item wins the same page",
       {item("1 One", 0), untitled(1), item("2 Two", 1)},
       {{0, "1 One"}, {1, "2 Two"}}},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every case that fails.
  for (const Case& c : cases) EXPECT_EQ(outline_chapters(c.outline), c.expected) << c.name;
}

}  // namespace
}  // namespace tessaro::library
