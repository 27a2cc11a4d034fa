/*
 * Checks make_snippet through tables of text and query, comparing the returned text and its marks
 * exactly. The first table uses texts shorter than the default width, so only the matching of
 * terms is at work; the second uses longer ones, so the placing of the stretch decides as well.
 * Mark positions count code points of the returned text, including a leading "…".
 */
#include "server/retrieval/snippet.h"

#include <gtest/gtest.h>

namespace tessaro::retrieval {
namespace {

using Marks = std::vector<std::pair<std::size_t, std::size_t>>;

std::string repeat(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(Snippet, MarksTheQueryTermsWhereTheTokensStand) {
  // Spans that overlap or touch become one mark: in "mixed", BM25 at [1, 5) and 检索 at [5, 7) give
  // {1, 6}. The kelvin sign takes several bytes but counts as one code point, hence length 6.
  const struct Case {
    const char* name;
    std::string text, query;
    std::string snippet;
    Marks marks;
  } cases[] = {
      {"words, folded", "Loops repeat; a LOOP ends.", "loop", "Loops repeat; a LOOP ends.", {{16, 4}}},
      {"every word of the query", "for each loop, for ever", "for loop", "for each loop, for ever",
       {{0, 3}, {9, 4}, {15, 3}}},
      {"digits are words", "BM25 ranks v2", "bm25 v2", "BM25 ranks v2", {{0, 4}, {11, 2}}},
      {"kelvin sign folds to k", "\u212Aelvin and kelvin", "kelvin", "\u212Aelvin and kelvin", {{0, 6}, {11, 6}}},
      {"ideograph pairs, merged", "我们学习方法和学生", "学习方法", "我们学习方法和学生", {{2, 4}}},
      {"a lone ideograph", "学生在学校学习", "学", "学生在学校学习", {{0, 1}, {3, 1}, {5, 1}}},
      {"a pair's characters apart are not marked", "学生习惯", "学习", "学生习惯", {}},
      {"mixed", "用BM25检索教材", "bm25 检索", "用BM25检索教材", {{1, 6}}},
      {"nothing of the query", "plain text", "other", "plain text", {}},
      {"punctuation only", "a, b", "，。", "a, b", {}},
  };
  for (const Case& c : cases) {
    const Snippet s = make_snippet(c.text, c.query);
    EXPECT_EQ(s.text, c.snippet) << c.name;
    EXPECT_EQ(s.marks, c.marks) << c.name;
  }
}

// A text longer than the stretch: 160 code points from 40 before the first term, "…" at
// each end cut off; a term beyond the stretch is not marked, one cut by its end in part.
TEST(Snippet, StretchAroundTheFirstTerm) {
  // Both are ASCII, so the byte offsets given to substr below equal code points.
  const std::string before = repeat("x ", 100), after = repeat(" y", 100);  // 200 code points each
  // In the middle, the term begins at 200, the stretch at 200 - 40 = 160, and the mark at 200 -
  // 160 + 1 = 41. Near the end, 201 - 40 = 161 is pulled back to 208 - 160 = 48 to keep the full
  // width.
  const struct Case {
    const char* name;
    std::string text, query, snippet;
    Marks marks;
  } cases[] = {
      {"in the middle", before + "entropy" + after + " entropy", "entropy",
       "…" + before.substr(160) + "entropy" + after.substr(0, 113) + "…", {{41, 7}}},
      {"near the start", "entropy" + after, "entropy", "entropy" + after.substr(0, 153) + "…", {{0, 7}}},
      {"near the end", after + " entropy", "entropy", "…" + after.substr(48) + " entropy", {{154, 7}}},
      {"no term: from the start", after + after, "absent", after.substr(0, 160) + "…", {}},
      {"cut by the end", before + "熵" + repeat("学", 160) + "习", "熵 学习", "…" + before.substr(160) + "熵" +
       repeat("学", 119) + "…", {{41, 1}}},
      {"exactly the width", repeat("a", 160), "a", repeat("a", 160), {}},
  };
  for (const Case& c : cases) {
    const Snippet s = make_snippet(c.text, c.query);
    EXPECT_EQ(s.text, c.snippet) << c.name;
    EXPECT_EQ(s.marks, c.marks) << c.name;
  }
  // A mark cut by an end keeps its part inside.
  const Snippet cut = make_snippet("aaaa entropy " + repeat("c", 40), "entropy", 6);
  // The lead is 6 / 4 = 1, so the stretch is [4, 10) and the term's [5, 12) is cut to [5, 10).
  EXPECT_EQ(cut.text, "… entro…");
  EXPECT_EQ(cut.marks, (Marks{{2, 5}}));
}

}  // namespace
}  // namespace tessaro::retrieval
