/*
 * Checks the rounding rule and the statistics against small databases filled row by row. StatsTest
 * gives each test a temporary database; its helpers insert courses, sessions and attempts, each
 * over a connection of its own that commits before the statistics open theirs. Many checks compare
 * the written JSON, not the values, because that also tells 0 from 0.0 and fixes the order of
 * keys. Most expected figures are worked out by hand, while one test holds the global summary
 * against the sum of the single-course answers.
 */
#include "server/teaching/stats.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "server/store/db.h"
#include "tests/support/temp_db.h"

namespace tessaro::teaching {
namespace {

TEST(Round1, NearestToTheBinaryValueTiesToEven) {
  const std::pair<double, double> cases[] = {
      {0.25, 0.2},  {0.75, 0.8},   {72.55, 72.5}, {0.05, 0.1},       {-0.25, -0.2},
      {70.0, 70.0}, {85.96, 86.0}, {1.45, 1.4},   {100.0 / 3, 33.3}, {2.0 / 3 * 100, 66.7},
  };
  // The comparison is exact: the result must be the very double that the literal denotes.
  for (const auto& [in, out] : cases) EXPECT_EQ(round1(in), out) << in;
}

// A tutor database in a temporary directory with rows written the way the endpoints write them.
class StatsTest : public ::testing::Test {
 protected:
  testing::TempDb temp_;
  const store::Store& store = temp_.store();

  // Stores one chunk per name in `chapters`, in the given order, since the catalogue is read from
  // the chunks; a repeated name stores a second chunk.
  std::string course(const std::string& name, const std::vector<std::string>& chapters,
                     const std::string& created_at = "2025-01-01 00:00:00") {
    store::Db db(store);
    const std::string id = store::uid();
    db.run("INSERT INTO courses (id, name, model, created_at) VALUES (?, ?, 'm1', ?)", id, name, created_at);
    for (const auto& ch : chapters)
      db.run("INSERT INTO chunks (course_id, resource_id, text, chapter, page) VALUES (?, 'r', 'text', ?, NULL)",
             id, ch);
    db.commit();
    return id;
  }
  // The first session gets a mode other than tutor, so n sessions hold n - 1 tutor sessions and a
  // mix-up of the two counts shows.
  void sessions(const std::string& course_id, int n, int messages_each) {
    store::Db db(store);
    for (int i = 0; i < n; ++i) {
      const std::string sid = store::uid();
      db.run("INSERT INTO sessions (id, course_id, mode, title) VALUES (?, ?, ?, 't')", sid, course_id,
             i == 0 ? "other" : "tutor");
      for (int m = 0; m < messages_each; ++m)
        db.run("INSERT INTO messages (session_id, role, content) VALUES (?, 'user', 'x')", sid);
    }
    db.commit();
  }
  // `chapters` is the raw text with names parted by "|". `chapter_scores` is a JSON string holding
  // the text to store, or nullptr for none, which lets a test store text that does not parse.
  void attempt(const std::string& course_id, int score, const std::string& chapters, const Json& chapter_scores,
               const std::string& created_at = "2025-03-01 10:00:00") {
    store::Db db(store);
    db.run("INSERT INTO practice (id, course_id, chapter, chapter_scores, score, created_at) VALUES (?, ?, ?, ?, ?, ?)",
           store::uid(), course_id, chapters, chapter_scores, score, created_at);
    db.commit();
  }
};

TEST_F(StatsTest, EmptyCourseNumberForms) {
  // With two chapters and no activity, coverage is computed as 0 of 2 and prints 0.0, while
  // avg_score keeps its integer 0.
  const std::string with = course("C", {"1 Intro", "2 Systems"});
  EXPECT_EQ(write_json(compute_course_stats(store, with)),
            "{\"course_id\": \"" + with +
                "\", \"name\": \"C\", \"model\": \"m1\", \"created_at\": \"2025-01-01 00:00:00\", \"sessions\": 0, "
                "\"tutor_sessions\": 0, \"messages\": 0, \"practice_count\": 0, \"avg_score\": 0, "
                "\"chapter_mastery\": [{\"chapter\": \"1 Intro\", \"avg\": null, \"n\": 0}, "
                "{\"chapter\": \"2 Systems\", \"avg\": null, \"n\": 0}], \"coverage\": 0.0, \"engagement\": 0, "
                "\"result_score\": 0.0, \"trend\": [], \"chapters_total\": 2}");
  // Without chapters coverage is not computed, so it stays an integer.
  const Json without = compute_course_stats(store, course("D", {}));
  EXPECT_EQ(write_json(without["coverage"]), "0");
  EXPECT_EQ(write_json(compute_course_stats(store, "nope")), "{\"error\": \"no course\"}");
}

TEST_F(StatsTest, EngagementIsCappedAt100) {
  const std::string a = course("A", {});
  sessions(a, 5, 6);  // 30 messages
  // 2 * 30 + 5 * 5 = 85. With no attempts and no chapters the result is engagement's share alone:
  // 0.2 * 85 = 17.0.
  const Json sa = compute_course_stats(store, a);
  EXPECT_EQ(sa["sessions"], 5);
  EXPECT_EQ(sa["tutor_sessions"], 4);
  EXPECT_EQ(sa["messages"], 30);
  EXPECT_EQ(sa["engagement"], 85);
  EXPECT_EQ(write_json(sa["result_score"]), "17.0");

  // 2 * 40 + 5 * 5 = 105, which is over the cap.
  const std::string b = course("B", {});
  sessions(b, 5, 8);  // 40 messages
  EXPECT_EQ(compute_course_stats(store, b)["engagement"], 100);
}

TEST_F(StatsTest, ChapterMasteryCoverageAndResult) {
  const std::string c = course("C", {"1 Intro", "2 Systems", "3 Models"});
  // Per-chapter score for one chapter, the overall score for the other.
  attempt(c, 70, "1 Intro|2 Systems", Json(R"({"1 Intro": 90})"));
  // Two pieces finding the same chapter count once; unreadable scores count as absent.
  attempt(c, 51, "Intro|1 Intro| |", Json("not json"));
  // Chapter 1 averages its own 90 and the second attempt's 51 to 70.5; chapter 2 has the first
  // attempt's overall 70. Two of three chapters have values, hence 66.7. The blank pieces in the
  // second text add nothing.
  const Json s = compute_course_stats(store, c);
  EXPECT_EQ(write_json(s["chapter_mastery"]),
            "[{\"chapter\": \"1 Intro\", \"avg\": 70.5, \"n\": 2}, {\"chapter\": \"2 Systems\", \"avg\": 70.0, "
            "\"n\": 1}, {\"chapter\": \"3 Models\", \"avg\": null, \"n\": 0}]");
  EXPECT_EQ(write_json(s["avg_score"]), "60.5");
  EXPECT_EQ(write_json(s["coverage"]), "66.7");
  // 0.5 * 60.5 + 0.3 * 66.666... + 0.2 * 0, with the unrounded coverage.
  EXPECT_EQ(write_json(s["result_score"]), "50.2");

  // Here the rounding of coverage decides the last digit of the result: the average is 13.5 and
  // one of three chapters has values.
  const std::string one = course("One", {"a", "b", "c"});
  attempt(one, 13, "a", nullptr);
  attempt(one, 14, "a", nullptr);
  const Json s1 = compute_course_stats(store, one);
  EXPECT_EQ(write_json(s1["coverage"]), "33.3");
  // 6.75 + 0.3 * 33.333... gives 16.8; the rounded coverage would give 6.75 + 9.99 = 16.7.
  EXPECT_EQ(write_json(s1["result_score"]), "16.8");
}

TEST_F(StatsTest, TrendByDayInDateOrder) {
  // The attempts are stored out of date order. 23:59:59 still belongs to its own day, and 60 and
  // 65 on the next day average 62.5.
  const std::string c = course("C", {});
  attempt(c, 60, "", nullptr, "2025-03-02 09:00:00");
  attempt(c, 80, "", nullptr, "2025-03-01 23:59:59");
  attempt(c, 65, "", nullptr, "2025-03-02 10:00:00");
  EXPECT_EQ(write_json(compute_course_stats(store, c)["trend"]),
            "[{\"date\": \"2025-03-01\", \"avg\": 80.0}, {\"date\": \"2025-03-02\", \"avg\": 62.5}]");
}

TEST_F(StatsTest, GlobalAverageSkipsCoursesAveragingZero) {
  const std::string first = course("First", {}, "2025-01-01 00:00:00");
  const std::string zero = course("Zero", {}, "2025-01-02 00:00:00");
  const std::string none = course("None", {}, "2025-01-03 00:00:00");
  // 72 and 73 average 72.5; half of that, 36.25, is an exact tie and goes to 36.2.
  attempt(first, 72, "", nullptr);
  attempt(first, 73, "", nullptr);
  // This course has an attempt, so its average is computed and prints 0.0; the next one has none
  // and prints 0. Counting both would pull the global average from 72.5 down to 24.2.
  attempt(zero, 0, "", nullptr);
  sessions(none, 2, 1);
  const Json g = compute_global_stats(store);
  EXPECT_EQ(g["courses_total"], 3);
  EXPECT_EQ(g["sessions"], 2);
  EXPECT_EQ(g["messages"], 2);
  EXPECT_EQ(g["practice_count"], 3);
  EXPECT_EQ(write_json(g["avg_score"]), "72.5");
  EXPECT_EQ(write_json(g["per_course"][0]),
            "{\"id\": \"" + first +
                "\", \"name\": \"First\", \"model\": \"m1\", \"result_score\": 36.2, \"avg_score\": 72.5, "
                "\"practice_count\": 2, \"sessions\": 0}");
  EXPECT_EQ(g["per_course"][1]["id"], zero);
  EXPECT_EQ(write_json(g["per_course"][1]["avg_score"]), "0.0");
  EXPECT_EQ(write_json(g["per_course"][2]["avg_score"]), "0");
}

// The summary over all courses, read with one query per table, is what the statistics of
// each course add up to; the awkward cases sit side by side in one database.
TEST_F(StatsTest, GlobalAddsUpTheStatisticsOfEachCourse) {
  // a and b tie in created_at (stored order decides), c is older than both; b's catalogue
  // repeats chapter names of a's in another order.
  const std::string a = course("A", {"1 Intro", "2 Loops", "1 Intro", "3 Trees"}, "2025-02-01 00:00:00");
  const std::string b = course("B", {"3 Trees", "1 Intro"}, "2025-02-01 00:00:00");
  const std::string c = course("C", {"Only"}, "2025-01-15 00:00:00");  // sessions, no practice
  const std::string d = course("D", {}, "2025-03-01 00:00:00");        // attempts, no chapters
  const std::string e = course("E", {"x"}, "2025-03-01 00:00:00");     // every attempt scored 0
  // a's engagement is 2 * 12 + 5 * 3 = 39, while c's 2 * 42 + 5 * 6 = 114 meets the cap.
  sessions(a, 3, 4);
  sessions(c, 6, 7);
  // Attempts of the courses interleaved.
  attempt(a, 80, "1 Intro|2 Loops", Json(R"({"1 Intro": 95.9, "Elsewhere": 10})"));
  // Matches "3 Trees", which comes first in b's catalogue and third in a's, so a position taken
  // from the wrong course would show.
  attempt(b, 40, "Trees", nullptr);
  // A null per-chapter value leaves the overall score; one for a chapter the text does
  // not name still counts.
  attempt(a, 61, "Loops|2 Loops", Json(R"({"2 Loops": null, "3 Trees": "40"})"));
  // There is no catalogue to match against, so this attempt counts in the average and in no
  // chapter.
  attempt(d, 77, "whatever", nullptr);
  // A 0 is still a value: it covers e's one chapter, so e has full coverage with an average of 0.
  attempt(e, 0, "x", Json("{}"));
  // This is valid JSON but not an object, so it counts as no per-chapter scores; as the chapters
  // text is empty too, 55 reaches the average alone.
  attempt(b, 55, "", Json("[1]"));
  attempt(e, 0, "", nullptr);
  {  // rows that belong to no course count nowhere
    // If one of these sessions, messages or attempts were counted, the totals at the end of the
    // test would not hold.
    store::Db db(store);
    db.run("INSERT INTO sessions (id, course_id, mode) VALUES ('lost', 'gone', 'tutor'), ('nil', NULL, 'tutor')");
    db.run("INSERT INTO messages (session_id, role) VALUES ('lost', 'user'), ('nil', 'user'), ('no-row', 'user')");
    db.run("INSERT INTO practice (id, course_id, chapter, score) VALUES ('p1', 'gone', 'Only', 5), ('p2', NULL, '', 9)");
    db.run("INSERT INTO chunks (course_id, chapter) VALUES ('gone', 'Only'), (NULL, 'Only')");
    db.commit();
  }

  // 95.9 is cut to 95, not rounded to 96. Chapter 2 takes both overall scores, 80 and 61, for
  // 70.5; chapter 3 gets its 40 from a number stored as text.
  const Json sa = compute_course_stats(store, a);
  EXPECT_EQ(write_json(sa["chapter_mastery"]),
            "[{\"chapter\": \"1 Intro\", \"avg\": 95.0, \"n\": 1}, {\"chapter\": \"2 Loops\", \"avg\": 70.5, "
            "\"n\": 2}, {\"chapter\": \"3 Trees\", \"avg\": 40.0, \"n\": 1}]");
  EXPECT_EQ(write_json(compute_course_stats(store, b)["chapter_mastery"]),
            "[{\"chapter\": \"3 Trees\", \"avg\": 40.0, \"n\": 1}, {\"chapter\": \"1 Intro\", \"avg\": null, "
            "\"n\": 0}]");

  std::int64_t sessions_sum = 0, messages_sum = 0, practice_sum = 0;
  double avg_sum = 0;
  int avg_n = 0;
  Json per_course = Json::array();
  // The order the summary must have: by created_at, with a before b and d before e because they
  // were stored first.
  for (const std::string& id : {c, a, b, d, e}) {
    const Json s = compute_course_stats(store, id);
    sessions_sum += s["sessions"].get<std::int64_t>();
    messages_sum += s["messages"].get<std::int64_t>();
    practice_sum += s["practice_count"].get<std::int64_t>();
    // The summary's own rule: a, b and d average 70.5, 47.5 and 77, giving 195 / 3 = 65.0, while c
    // and e are skipped.
    if (const double avg = s["avg_score"].get<double>(); avg != 0) {
      avg_sum += avg;
      ++avg_n;
    }
    per_course.push_back(Json{{"id", id},
                              {"name", s["name"]},
                              {"model", s["model"]},
                              {"result_score", s["result_score"]},
                              {"avg_score", s["avg_score"]},
                              {"practice_count", s["practice_count"]},
                              {"sessions", s["sessions"]}});
  }
  const Json composed{{"courses_total", 5},
                      {"sessions", sessions_sum},
                      {"messages", messages_sum},
                      {"practice_count", practice_sum},
                      {"avg_score", round1(avg_sum / avg_n)},
                      {"per_course", per_course}};
  EXPECT_EQ(write_json(compute_global_stats(store)), write_json(composed));
  // Fixed totals, as the comparison above would also pass if both sides were wrong alike: 3 + 6
  // sessions, 12 + 42 messages and 2 + 2 + 1 + 2 attempts.
  EXPECT_EQ(sessions_sum, 9);
  EXPECT_EQ(messages_sum, 54);
  EXPECT_EQ(practice_sum, 7);
}

// With no course to divide by, the average must be the integer 0, and the list an empty array, not
// null.
TEST_F(StatsTest, GlobalOfNoCourses) {
  EXPECT_EQ(write_json(compute_global_stats(store)),
            "{\"courses_total\": 0, \"sessions\": 0, \"messages\": 0, \"practice_count\": 0, \"avg_score\": 0, "
            "\"per_course\": []}");
}

}  // namespace
}  // namespace tessaro::teaching
