/*
 * Tests name matching, the chapter lists, their normalization and the chapters endpoint.
 * match_chapter is checked against a fixed list, the rest against courses filled through add_chunk
 * in the shared test store. The ChapterCourse fixture builds a course whose catalogue equals that
 * fixed list, so one constant serves both kinds of test. Insertion order matters throughout,
 * because first appearance is decided by chunk id.
 */
#include "server/retrieval/chapters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/buffer_connection.h"
#include "tests/support/chunk_db.h"

namespace tessaro::retrieval {
namespace {

using testing::add_chunk;
using testing::test_store;
using testing::new_course;
using Names = std::vector<std::string>;

// The digits are chosen for containment: "1" lies in two of these names, "2" in just one. The
// order is that of the fixture's chunks, so sorting the names would not give the same list.
const Names kChapters = {"1 Introduction", "2 Systems Thinking", "11 Summary"};

TEST(MatchChapter, ExactThenUniqueContainment) {
  // "Thinking and Summary" shares words with two chapters, yet neither string lies whole inside
  // the other, so nothing matches.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"2 Systems Thinking", "2 Systems Thinking"},
      {"1", std::nullopt},  // in both 1 Introduction and 11 Summary
      {"Chapter 1 Introduction", "1 Introduction"},
      {"Summary", "11 Summary"},
      {"Thinking and Summary", std::nullopt},
      {"summary", std::nullopt},  // case counts
      {" 11 Summary", "11 Summary"},  // no trimming, but it contains the chapter
      {"", std::nullopt},
  };
  for (const auto& [part, want] : cases) EXPECT_EQ(match_chapter(part, kChapters), want) << part;
  // The empty name is in every chapter, so it matches only a single one.
  EXPECT_EQ(match_chapter("", {"Only"}), "Only");
  // With no chapters the scan has nothing to visit and no candidate is ever set.
  EXPECT_EQ(match_chapter("x", {}), std::nullopt);
}

// Gives each test a new course of six chunks that yields three chapters: the empty and the NULL
// chapter must drop out, and the repeated "1 Introduction" must not add a second entry.
class ChapterCourse : public ::testing::Test {
 protected:
  void SetUp() override {
    course = new_course();
    add_chunk(course, "a", "1 Introduction", 1);
    add_chunk(course, "b", "", 2);
    add_chunk(course, "c", nullptr, 2);
    add_chunk(course, "d", "2 Systems Thinking", 3);
    // A repeat on a later page; the chapter keeps its first place because the smallest id of the
    // group decides.
    add_chunk(course, "e", "1 Introduction", 4);
    add_chunk(course, "f", "11 Summary", 5);
  }
  std::string course;
};

// Only the chapter matters to normalize_chapters, so all hits can share id 0 and an empty text.
ChunkHit with_chapter(std::string chapter) { return ChunkHit{0, std::move(chapter), std::nullopt, "", std::nullopt}; }

TEST_F(ChapterCourse, CourseChaptersInOrderOfFirstAppearance) {
  EXPECT_EQ(course_chapters(test_store(), course), kChapters);
  // A second resource's chapter comes after the first's, even when it sorts earlier.
  add_chunk(course, "g", "0 Appendix", nullptr);
  EXPECT_EQ(course_chapters(test_store(), course), (Names{"1 Introduction", "2 Systems Thinking", "11 Summary", "0 Appendix"}));
  // A new course has no chunks, which gives an empty list and no error.
  EXPECT_TRUE(course_chapters(test_store(), new_course()).empty());
}

TEST_F(ChapterCourse, CataloguesOfAllCoursesAtOnce) {
  const std::string other = new_course();  // shares a chapter name, which stays its own
  // "Z" is stored first but on page 2, while "11 Summary" is on page 1. Expecting "Z" first shows
  // that ids, not pages, set the order.
  add_chunk(other, "x", "Z", 2);
  add_chunk(other, "y", "11 Summary", 1);
  add_chunk(other, "z", "Z", 1);
  const std::string without = new_course();
  add_chunk(without, "w", "", 1);
  store::Db db(test_store());
  const auto all = chapter_catalogues(db);
  EXPECT_EQ(all.at(course), kChapters);
  EXPECT_EQ(all.at(other), (Names{"Z", "11 Summary"}));
  // Its only chunk has an empty chapter, so the query returns no row for the course and no key is
  // created.
  EXPECT_FALSE(all.contains(without));
  // Whatever other courses the store holds, the bulk query must agree with the one that reads a
  // single course.
  for (const auto& [id, chapters] : all) EXPECT_EQ(chapters, course_chapters(test_store(), id)) << id;
}

TEST_F(ChapterCourse, NormalizeChapters) {
  // Traced through the fallback loop: the empty chapter is skipped, the padded name is trimmed and
  // taken, "9 Unknown" is not in the course, "1 Introduction" is taken, and the last entry is a
  // repeat. That leaves "2 Systems Thinking", "1 Introduction", in excerpt order and not catalogue
  // order.
  const std::vector<ChunkHit> fallback = {with_chapter(""), with_chapter(" 2 Systems Thinking\u3000"),
                                          with_chapter("9 Unknown"), with_chapter("1 Introduction"),
                                          with_chapter("2 Systems Thinking")};
  struct Case {
    Json raw;
    bool use_fallback;
    Names want;
  };
  // A number is used as a name only inside an array: the bare 11 yields no candidate and ends in
  // the fallback, although "11" would match "11 Summary".
  const Case cases[] = {
      {Json::array({"11 Summary", " 1 Introduction ", "11 Summary"}), false, {"11 Summary", "1 Introduction"}},
      {"\u3000Summary\t", false, {"11 Summary"}},
      {"1", false, {}},
      {"1", true, {"2 Systems Thinking", "1 Introduction"}},
      {Json::object({{"a", "1 Introduction"}}), true, {"2 Systems Thinking", "1 Introduction"}},
      {Json::object({{"a", "1 Introduction"}}), false, {}},
      {nullptr, true, {"2 Systems Thinking", "1 Introduction"}},
      {Json::array({"", "  ", nullptr, false, 0, 0.0, Json::array(), Json::object()}), false, {}},
      {Json::array({"", "  "}), true, {"2 Systems Thinking", "1 Introduction"}},
      // Non-text elements become text; 2 is contained in only one chapter name.
      {Json::array({2, "Summary"}), false, {"2 Systems Thinking", "11 Summary"}},
      {11, true, {"2 Systems Thinking", "1 Introduction"}},
      // A hit keeps the fallback away even when other names miss.
      {Json::array({"nothing", "Introduction"}), true, {"1 Introduction"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_chapters(test_store(), course, &c.raw, c.use_fallback ? &fallback : nullptr), c.want) << c.raw.dump();
  }
  // Here the pointer itself is null, while the nullptr case in the table is a JSON null reached
  // through a valid pointer. Both mean that no name was given.
  EXPECT_TRUE(normalize_chapters(test_store(), course, nullptr, nullptr).empty());
  const std::vector<ChunkHit> none;
  EXPECT_TRUE(normalize_chapters(test_store(), course, nullptr, &none).empty());
}

// With an empty catalogue nothing can be accepted, not even "x", which the raw value and a
// fallback chunk agree on.
TEST(NormalizeChapters, CourseWithOnlyEmptyChapters) {
  const std::string course = new_course();
  add_chunk(course, "a", "", 1);
  add_chunk(course, "b", nullptr, 2);
  EXPECT_TRUE(course_chapters(test_store(), course).empty());
  const std::vector<ChunkHit> fallback = {with_chapter(""), with_chapter("x")};
  for (const Json& r : {Json(""), Json("a"), Json::array({"x"})}) {
    EXPECT_TRUE(normalize_chapters(test_store(), course, &r, &fallback).empty()) << r.dump();
  }
}

// Runs the handler against an in-memory connection and returns the status line and the parsed
// body. The body begins four characters after the start of the blank-line separator, so the
// response must contain one.
std::pair<std::string, Json> get_chapters(const std::string& cid) {
  http::BufferConnection conn;
  http::Handler h(conn, "GET", "/api/courses/" + cid + "/chapters", {}, 8000);
  api_course_chapters(h, test_store(), cid);
  const std::size_t split = conn.written.find("\r\n\r\n");
  return {conn.written.substr(0, conn.written.find("\r\n")), Json::parse(conn.written.substr(split + 4))};
}

TEST_F(ChapterCourse, ChaptersEndpoint) {
  auto [status, body] = get_chapters(course);
  EXPECT_NE(status.find("200"), std::string::npos) << status;
  EXPECT_EQ(body, Json::parse(R"({"chapters": ["1 Introduction", "2 Systems Thinking", "11 Summary"]})"));

  // The structured bindings name the members of a pair held by value, so std::tie can assign the
  // second response to them.
  std::tie(status, body) = get_chapters("no-such-course");
  EXPECT_NE(status.find("200"), std::string::npos) << status;
  EXPECT_EQ(body, Json::parse(R"({"chapters": []})"));
}

}  // namespace
}  // namespace tessaro::retrieval
