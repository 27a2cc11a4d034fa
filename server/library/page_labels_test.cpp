/*
 * Tests page labels from a PDF's number tree to the finished text. The table of trees goes through
 * labels_of, which builds a PDF, opens it, reads its ranges and asks for the label of each page;
 * the second table calls label_number directly to reach the limits of each style without a
 * document.
 */
#include "server/library/page_labels.h"

#include <gtest/gtest.h>

#include "server/library/pdf_context.h"
#include "tests/library/pdf_builder.h"

namespace tessaro::library {
namespace {

using Labels = std::vector<std::optional<std::string>>;

// The labels of every page of a PDF of `pages` pages whose catalogue has `page_labels`.
Labels labels_of(int pages, const std::string& page_labels, const std::vector<std::string>& extra = {}) {
  testing::PdfLayout layout;
  layout.pages.assign(static_cast<std::size_t>(pages), "text");
  layout.page_labels = page_labels;
  layout.extra_objects = extra;
  // Declared before the context and the document, so it is destroyed after them and the bytes
  // outlive the document opened from them.
  const std::string pdf = testing::build_pdf(layout);
  PdfContext c;
  PdfDocument d(c.ctx);
  int count = 0;
  char message[256];
  // EXPECT rather than ASSERT, since gtest's fatal assertions return without a value and this
  // function must return one.
  EXPECT_EQ(open_pdf(c.ctx, reinterpret_cast<const unsigned char*>(pdf.data()), pdf.size(), &d.doc, &count, message,
                     sizeof message),
            OpenResult::ok);
  const std::vector<LabelRange> ranges = read_label_ranges(c.ctx, d.doc);
  Labels out;
  for (int i = 0; i < count; ++i) out.push_back(page_label(ranges, i));
  return out;
}

// A chain of `levels` /Kids below the root, the labels in the deepest node.
std::vector<std::string> kids_chain(int levels) {
  // The vector holds `levels` objects: all but the last have /Kids naming the next by its index,
  // and the last has /Nums. So 33 gives 32 nodes with /Kids, which just fill the walk's stack, and
  // 34 gives one more than it can hold.
  std::vector<std::string> objs;
  for (int i = 0; i + 1 < levels; ++i) objs.push_back("<< /Kids [{" + std::to_string(i + 1) + "}] >>");
  objs.push_back("<< /Nums [0 << /S /D >>] >>");
  return objs;
}

TEST(PageLabels, NumberTreeGivesEachPageItsLabel) {
  const auto none = std::nullopt;
  struct Case {
    const char* name;
    int pages;
    std::string tree;
    // Objects the tree refers to as {0}, {1} and so on, by their index here; being indirect, they
    // are what the walk can recognise as met before.
    std::vector<std::string> extra;
    // One label per page. nullopt means that no range begins at or before the page, while an empty
    // string means that a range covers it but has neither a prefix nor a known style.
    Labels want;
  } cases[] = {
      {"no /PageLabels", 2, "", {}, {none, none}},
      {"roman front matter, then decimal from 1",
       5, "<< /Nums [0 << /S /r >> 3 << /S /D >>] >>", {}, {"i", "ii", "iii", "1", "2"}},
      {"prefix and start value", 2, "<< /Nums [0 << /S /D /P (A-) /St 8 >>] >>", {}, {"A-8", "A-9"}},
      {"upper letters repeat the letter", 4, "<< /Nums [0 << /S /A /St 25 >>] >>", {}, {"Y", "Z", "AA", "BB"}},
      {"lower letters", 2, "<< /Nums [0 << /S /a /St 52 >>] >>", {}, {"zz", "aaa"}},
      {"upper roman falls back to decimal past 3999",
       3, "<< /Nums [0 << /S /R /St 3998 >>] >>", {}, {"MMMCMXCVIII", "MMMCMXCIX", "4000"}},
      {"no style: the prefix alone; an unknown style likewise",
       3, "<< /Nums [0 << /P (Cover) >> 1 << >> 2 << /S /Q /P (x) >>] >>", {}, {"Cover", "", "x"}},
      {"pages before the first range have none", 3, "<< /Nums [2 << /S /D >>] >>", {}, {none, none, "1"}},
      {"a UTF-16 prefix", 1, "<< /Nums [0 << /P <FEFF00C4002D> /S /D >>] >>", {}, {"\u00C4-1"}},
      {"entries out of order are sorted; the first of a repeated page wins",
       3, "<< /Nums [2 << /S /r >> 0 << /S /D /St 5 >> 0 << /S /A >>] >>", {}, {"5", "6", "i"}},
      {"entries that are no (integer, dictionary) pair are passed over",
       3, "<< /Nums [0 << /S /D >> (x) << /S /r >> 1 /NotADict 2.5 << /S /A >> 7] >>", {}, {"1", "2", "3"}},
      {"/Kids tree of indirect nodes; wrong /Limits do not matter",
       4, "<< /Kids [{0} {1}] >>",
       {"<< /Limits [9 9] /Nums [0 << /S /r >>] >>", "<< /Kids [{2}] >>", "<< /Nums [2 << /S /D /P (p) >>] >>"},
       {"i", "ii", "p1", "p2"}},
      {"/Nums and /Kids of one node both count", 3, "<< /Nums [0 << /S /r >>] /Kids [{0}] >>",
       {"<< /Nums [2 << /S /D >>] >>"}, {"i", "ii", "1"}},
      {"32 levels of /Kids are read", 1, "{0}", kids_chain(33), {"1"}},
      {"33 levels of /Kids are a broken tree", 1, "{0}", kids_chain(34), {none}},
      {"a node that is its own kid is a broken tree", 2, "{0}", {"<< /Nums [0 << /S /D >>] /Kids [{0}] >>"},
       {none, none}},
      {"a cycle through two nodes", 1, "{0}", {"<< /Kids [{1}] >>", "<< /Kids [{0}] /Nums [0 << /S /D >>] >>"},
       {none}},
      {"/PageLabels that is no dictionary", 1, "[0 << /S /D >>]", {}, {none}},
  };
  // Whole vectors are compared, so a wrong page count fails too. In the case with page 0 named
  // twice, the stable sort keeps the decimal range ahead of the letters, and pages 0 and 1 read 5
  // and 6.
  for (const Case& c : cases) EXPECT_EQ(labels_of(c.pages, c.tree, c.extra), c.want) << c.name;
}

// The values sit on both sides of each style's limits. For letters, 416 gives (416 - 1) / 26 = 15,
// still below 16, so Z is written 16 times; 417 gives 16 and falls back to decimal.
TEST(PageLabels, NumbersInEachStyleWithTheirFallbacks) {
  using S = LabelStyle;
  const struct {
    S style;
    std::int64_t value;
    const char* want;
  } cases[] = {
      {S::decimal, 1, "1"},         {S::decimal, 0, "0"},          {S::decimal, -3, "-3"},
      {S::upper_roman, 1, "I"},     {S::upper_roman, 4, "IV"},     {S::upper_roman, 14, "XIV"},
      {S::upper_roman, 3999, "MMMCMXCIX"},                         {S::upper_roman, 4000, "4000"},
      {S::upper_roman, 0, "0"},     {S::lower_roman, 1994, "mcmxciv"},
      {S::upper_letters, 1, "A"},   {S::upper_letters, 26, "Z"},   {S::upper_letters, 27, "AA"},
      {S::upper_letters, 53, "AAA"}, {S::upper_letters, 416, "ZZZZZZZZZZZZZZZZ"},
      {S::upper_letters, 417, "417"}, {S::upper_letters, 0, "0"}, {S::lower_letters, 28, "bb"},
      {S::none, 5, ""},
  };
  // The style is cast for the failure message because a scoped enum has no stream output of its
  // own.
  for (const auto& c : cases)
    EXPECT_EQ(label_number(c.style, c.value), c.want) << static_cast<int>(c.style) << " " << c.value;
}

}  // namespace
}  // namespace tessaro::library
