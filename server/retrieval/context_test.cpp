#include "server/retrieval/context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf8.h"
#include "tests/support/chunk_db.h"

namespace tessaro::retrieval {
namespace {

using testing::add_chunk;
using testing::test_store;
using testing::new_course;

ChunkHit hit(std::string text, std::string chapter = "", std::optional<std::int64_t> page = std::nullopt) {
  return ChunkHit{0, std::move(chapter), page, std::move(text), std::nullopt};
}

std::string repeat(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

std::vector<std::int64_t> ids(const std::vector<ChunkHit>& hits) {
  std::vector<std::int64_t> out;
  for (const ChunkHit& h : hits) out.push_back(h.id);
  return out;
}

TEST(FormatContext, Heads) {
  struct Case {
    std::string chapter;
    std::optional<std::int64_t> page;
    std::string want;
  };
  const Case cases[] = {
      {"3 Systems Thinking", 42, "【[3 Systems Thinking] p.42】\nbody"},
      {"", 42, "【p.42】\nbody"},
      {"notes.md", std::nullopt, "【[notes.md]】\nbody"},
      {"", std::nullopt, "body"},
      {"", 0, "body"},
      {"ch", 0, "【[ch]】\nbody"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_context({hit("body", c.chapter, c.page)}), c.want) << c.want;
  EXPECT_EQ(format_context({}), "");
  EXPECT_EQ(format_context({hit("a"), hit("b", "", 3)}), "a\n\n【p.3】\nb");
}

// In a course of several books each head names its book, and the page as printed where
// the book prints its own numbers.
TEST(FormatContext, BookHeads) {
  struct Case {
    std::string chapter;
    std::optional<std::int64_t> page;
    BookHead book;
    std::string want;
  };
  const Case cases[] = {
      {"2 Simple manipulations", 12, {"R-intro", "8"}, "【《R-intro》 [2 Simple manipulations] p.8】\nbody"},
      {"Preface", 3, {"R-intro", "iv"}, "【《R-intro》 [Preface] p.iv】\nbody"},
      {"3 Systems", 42, {"plain", std::nullopt}, "【《plain》 [3 Systems] p.42】\nbody"},
      {"", 42, {"plain", std::nullopt}, "【《plain》 p.42】\nbody"},
      {"notes.md", std::nullopt, {"notes", std::nullopt}, "【《notes》 [notes.md]】\nbody"},
      {"", std::nullopt, {"notes", std::nullopt}, "【《notes》】\nbody"},
      {"ch", 5, {"", std::nullopt}, "【[ch] p.5】\nbody"},
  };
  for (const Case& c : cases) {
    const std::vector<BookHead> books{c.book};
    EXPECT_EQ(assemble_context({hit("body", c.chapter, c.page)}, 6000, &books).text, c.want) << c.want;
  }
  const std::vector<BookHead> two{{"A", "ii"}, {"B", std::nullopt}};
  EXPECT_EQ(assemble_context({hit("a", "", 2), hit("b", "", 9)}, 6000, &two).text, "【《A》 p.ii】\na\n\n【《B》 p.9】\nb");
}

TEST(FormatContext, Budget) {
  const std::string b2500 = repeat("x", 2500);
  const std::string three = format_context({hit(b2500), hit(b2500), hit(b2500)});
  EXPECT_EQ(three, b2500 + "\n\n" + b2500 + "\n\n" + repeat("x", 1000));
  EXPECT_EQ(three.size(), 6004u);

  // Fewer than 200 left: the block is cut to 200 and ends the text.
  EXPECT_EQ(format_context({hit(repeat("a", 5900)), hit(repeat("b", 300)), hit("c")}),
            repeat("a", 5900) + "\n\n" + repeat("b", 200));
  // ...or kept whole when shorter than 200.
  EXPECT_EQ(format_context({hit(repeat("a", 5900)), hit(repeat("b", 150)), hit("c")}),
            repeat("a", 5900) + "\n\n" + repeat("b", 150));
  // Exactly full stops too.
  EXPECT_EQ(format_context({hit(repeat("a", 6000)), hit("c")}), repeat("a", 6000));
  EXPECT_EQ(format_context({hit(repeat("a", 5999)), hit("c"), hit("d")}), repeat("a", 5999) + "\n\nc");
  // An oversized first block is cut to exactly the budget.
  EXPECT_EQ(format_context({hit(repeat("a", 7000)), hit("c")}, 500), repeat("a", 500));
}

// The chunks the text carries are its first `given` ones, a cut one included.
TEST(AssembleContext, GivenCountsTheBlocksTheTextCarries) {
  const struct Case {
    const char* name;
    std::vector<ChunkHit> chunks;
    int max_chars;
    std::size_t given;
  } cases[] = {
      {"none", {}, 6000, 0},
      {"all fit", {hit("a"), hit("b", "", 3)}, 6000, 2},
      {"third cut to the room", {hit(repeat("x", 2500)), hit(repeat("x", 2500)), hit(repeat("x", 2500)), hit("y")},
       6000, 3},
      {"second cut to 200", {hit(repeat("a", 5900)), hit(repeat("b", 300)), hit("c")}, 6000, 2},
      {"exactly full", {hit(repeat("a", 6000)), hit("c")}, 6000, 1},
      {"one short of full", {hit(repeat("a", 5999)), hit("c"), hit("d")}, 6000, 2},
      {"first over the budget", {hit(repeat("a", 7000)), hit("c")}, 500, 1},
      {"an empty text still given", {hit(""), hit("b")}, 6000, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(assemble_context(c.chunks, c.max_chars).given, c.given) << c.name;
}

TEST(FormatContext, CountsCodePoints) {
  // Heads count too: 【[章] p.7】 and the line feed are 10 code points.
  const std::string text = repeat("学", 300) + repeat("😀", 300);
  const std::string out = format_context({hit(text, "章", 7)}, 400);
  EXPECT_TRUE(is_valid_utf8(out));
  EXPECT_EQ(cp_length(out), 400u);
  EXPECT_EQ(out, "【[章] p.7】\n" + repeat("学", 300) + repeat("😀", 90));
}

TEST(RetrieveFor, CourseWithoutChunks) {
  IndexCache cache;
  const std::string course = new_course();
  EXPECT_TRUE(retrieve_for(cache, test_store(), course, "anything", std::nullopt).empty());
  EXPECT_TRUE(retrieve_for(cache, test_store(), course, std::nullopt, "chapter").empty());
  EXPECT_EQ(format_context(retrieve_for(cache, test_store(), course, "anything", std::nullopt)), "");
}

class RetrieveForCourse : public ::testing::Test {
 protected:
  // A PDF uploaded first, then a text file and a Markdown file without pages.
  void SetUp() override {
    course = new_course();
    p2 = add_chunk(course, "Feedback loops in systems", "第二章 回路", 9);
    p1 = add_chunk(course, "Stocks and flows", "第一章 存量", 3);
    p1b = add_chunk(course, "More about stocks", "第一章 存量", 3);
    p0 = add_chunk(course, "Preface text", "第一章 存量", 1);
    txt = add_chunk(course, "Plain remarks on delays", "notes.txt", nullptr);
    md = add_chunk(course, "Markdown remarks", nullptr, nullptr);
  }
  std::string course;
  std::int64_t p2 = 0, p1 = 0, p1b = 0, p0 = 0, txt = 0, md = 0;
};

TEST_F(RetrieveForCourse, RankedHitsCarryScoresFromAnyChapter) {
  IndexCache cache;
  // The chapter's words join the query but do not filter: "feedback" is only in chapter 2.
  const auto hits = retrieve_for(cache, test_store(), course, "feedback", "第一章 存量");
  ASSERT_EQ(ids(hits), std::vector<std::int64_t>{p2});
  EXPECT_TRUE(hits[0].score.has_value());
  EXPECT_EQ(hits[0].chapter, "第二章 回路");
  EXPECT_EQ(hits[0].page, 9);
  // Chapter words alone may rank too.
  EXPECT_EQ(ids(retrieve_for(cache, test_store(), course, std::nullopt, "stocks")), (std::vector<std::int64_t>{p1b, p1}));
}

TEST_F(RetrieveForCourse, Fallbacks) {
  IndexCache cache;
  struct Case {
    std::optional<std::string> query, chapter;
    int top_k;
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {
      // No tokens, no chapter: the course's first chunks, pageless first, then page, id.
      {"ひらがな。", std::nullopt, 8, {txt, md, p0, p1, p1b, p2}},
      {std::nullopt, std::nullopt, 3, {txt, md, p0}},
      {"", "", 8, {txt, md, p0, p1, p1b, p2}},
      // A chapter whose words find nothing: that chapter's first chunks.
      {"量子", "第一章 存量", 2, {p0, p1}},
      {std::nullopt, "notes.txt", 8, {txt}},
      // A chapter no chunk carries (names compare exactly): the course's first chunks.
      {"量子", "第一章存量", 2, {txt, md}},
      {"量子", "第九章", 8, {txt, md, p0, p1, p1b, p2}},
  };
  for (const Case& c : cases) {
    const auto hits = retrieve_for(cache, test_store(), course, c.query, c.chapter, c.top_k);
    EXPECT_EQ(ids(hits), c.want) << c.query.value_or("(absent)") << " / " << c.chapter.value_or("(absent)");
    for (const ChunkHit& h : hits) EXPECT_FALSE(h.score.has_value());
  }
  const auto md_hit = intro_chunks(test_store(), course, std::nullopt, 2);
  ASSERT_EQ(md_hit.size(), 2u);
  EXPECT_EQ(md_hit[1].chapter, "");
  EXPECT_EQ(md_hit[1].page, std::nullopt);
  EXPECT_EQ(md_hit[1].text, "Markdown remarks");
}

TEST_F(RetrieveForCourse, PlannedQueriesAreFusedBeforeTheFallbacks) {
  IndexCache cache;
  // The learner's words find nothing in the book's language; the planned ones do.
  EXPECT_EQ(ids(retrieve_for(cache, test_store(), course, "延迟", std::nullopt, 8, {"delays", "feedback"})),
            (std::vector<std::int64_t>{txt, p2}));
  // The learner's own hit keeps the lead over an equal planned one.
  EXPECT_EQ(ids(retrieve_for(cache, test_store(), course, "feedback", std::nullopt, 8, {"delays"})),
            (std::vector<std::int64_t>{p2, txt}));
  // Nothing ranked by any: the fallbacks as without planning.
  EXPECT_EQ(ids(retrieve_for(cache, test_store(), course, "量子", "第一章 存量", 2, {"quantum"})),
            (std::vector<std::int64_t>{p0, p1}));
}

// A page of another chapter that keeps naming this one: ranked over the whole course it
// is the best match for the chapter's name, so a chapter's question would be written from it.
class ChapterFirst : public ::testing::Test {
 protected:
  void SetUp() override {
    course = new_course();
    toc = add_chunk(course, "Questions on 2 Loops: why do the 2 Loops of a model need a delay?", "Review", 1);
    intro = add_chunk(course, "Systems are wholes made of parts", "1 Intro", 2);
    loops_b = add_chunk(course, "Balancing feedback keeps a stock steady", "2 Loops", 6);
    loops_a = add_chunk(course, "Reinforcing loops make a stock grow", "2 Loops", 5);
    delays = add_chunk(course, "Delays in loops cause oscillation", "3 Delays", 8);
  }
  std::string course;
  std::int64_t toc = 0, intro = 0, loops_a = 0, loops_b = 0, delays = 0;
};

TEST_F(ChapterFirst, TheChaptersOwnChunksComeBeforeTheRestOfTheCourse) {
  IndexCache cache;
  ASSERT_EQ(ids(retrieve_for(cache, test_store(), course, "2 Loops", "2 Loops", 6)),
            (std::vector<std::int64_t>{toc, delays, loops_a}));
  struct Case {
    const char* label;
    std::optional<std::string> query, chapter;
    int top_k;
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {
      {"the chapter's ranked chunks, then the course's ranked hits", "2 Loops", "2 Loops", 6,
       {loops_a, toc, delays}},
      {"the query ranks within the chapter", "steady stock", "2 Loops", 6, {loops_b, loops_a, toc, delays}},
      {"top_k holds the chapter's own too", "steady stock", "2 Loops", 1, {loops_b}},
      {"nothing of the chapter matches: its first chunks in page order", "1 Intro", "1 Intro", 6, {intro}},
      {"no chapter: the course's ranked hits", "2 Loops", std::nullopt, 6,
       ids(retrieve_for(cache, test_store(), course, "2 Loops", std::nullopt, 6))},
      {"a chapter no chunk carries", "2 Loops", "9 Nowhere", 6,
       ids(retrieve_for(cache, test_store(), course, "2 Loops", "9 Nowhere", 6))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ids(retrieve_chapter_first(cache, test_store(), course, c.query, c.chapter, c.top_k)), c.want);
  }
  // Within the chapter the scores are the whole course's.
  const auto own = retrieve_in_chapter(cache, test_store(), course, "2 Loops 2 Loops", "2 Loops");
  ASSERT_EQ(ids(own), std::vector<std::int64_t>{loops_a});
  for (const ChunkHit& h : retrieve(cache, test_store(), course, "2 Loops 2 Loops")) {
    if (h.id == loops_a) {
      EXPECT_EQ(h.score, own[0].score);
    }
  }
}

// A book that opens with its contents and ends with its index: both name chapter 5's
// words, yet retrieval gives the chapter's text, and the fallbacks skip them too.
class RetrieveForBook : public ::testing::Test {
 protected:
  void SetUp() override {
    course = new_course();
    contents = add_chunk(course,
                         "i Table of Contents 5 Arrays and matrices . . . . . . . . 20 5.1 Arrays . . . . . . . . 20 "
                         "5.2 Array indexing. Subsections of an array . . . . . . 20 5.3 Index matrices . . . . . 21",
                         "", 3);
    intro = add_chunk(course, "R is an integrated suite of software facilities for data manipulation.",
                      "1 Introduction and preliminaries", 8);
    arrays = add_chunk(course, "An array can be considered as a multiply subscripted collection of data entries.",
                       "5 Arrays and matrices", 26);
    index = add_chunk(course, "102 Appendix D Function and variable index array, 22 arrays, 20 matrix, 24, 25 "
                      "outer, 23 aperm, 24", "Appendix D Function and variable index", 108);
  }
  std::vector<std::int64_t> ids_for(const std::optional<std::string>& query,
                                    const std::optional<std::string>& chapter) {
    return ids(retrieve_for(cache, test_store(), course, query, chapter, 8));
  }
  IndexCache cache;
  std::string course;
  std::int64_t contents = 0, intro = 0, arrays = 0, index = 0;
};

TEST_F(RetrieveForBook, RankedSearchAndFallbacksPassOverContentsAndIndex) {
  store::Db db(test_store());
  EXPECT_EQ(db.all("SELECT chunk_id, kind FROM chunk_skips WHERE chunk_id IN (?, ?, ?, ?) ORDER BY chunk_id",
                   contents, intro, arrays, index),
            (std::vector<Json>{{{"chunk_id", contents}, {"kind", "contents"}},
                               {{"chunk_id", index}, {"kind", "index"}}}));
  // The contents match the chapter's words better than its text does, and the search of
  // the books still finds them.
  ensure_index(cache, test_store(), course);
  const auto all = cached_index(cache, course)->search("5 Arrays and matrices arrays");
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0].id, contents);
  EXPECT_EQ(ids_for("arrays", "5 Arrays and matrices"), std::vector<std::int64_t>{arrays});
  // Nothing of the text matches: the chapter's first chunks, then the course's.
  EXPECT_EQ(ids_for("subsections", std::nullopt), (std::vector<std::int64_t>{intro, arrays}));
  EXPECT_EQ(ids_for("量子", "5 Arrays and matrices"), std::vector<std::int64_t>{arrays});
  EXPECT_EQ(ids_for(std::nullopt, std::nullopt), (std::vector<std::int64_t>{intro, arrays}));
  // A chapter of nothing but the index still gives the index.
  EXPECT_EQ(ids_for("量子", "Appendix D Function and variable index"), std::vector<std::int64_t>{index});
}

TEST(RetrieveFor, ACourseOfNothingButContentsAndIndexGivesThem) {
  IndexCache cache;
  const std::string course = new_course();
  const std::int64_t contents = add_chunk(course, "Preface . . . . . 1 1 Arrays . . . . . 2 1.1 Index arrays . . . . . 3");
  const std::int64_t index = add_chunk(course, "array, 2, 3 arrays, 2 matrix, 4 outer, 5");
  auto ids_for = [&](const char* query) {
    return ids(retrieve_for(cache, test_store(), course, query, std::nullopt));
  };
  EXPECT_EQ(ids_for("arrays"), (std::vector<std::int64_t>{contents, index}));
  EXPECT_EQ(ids_for("量子"), (std::vector<std::int64_t>{contents, index}));
}

}  // namespace
}  // namespace tessaro::retrieval
