// Paging of the long lists, the attempts of a course and the sessions: each page is a
// window of the whole list in its order, ties included.
#include <utility>

#include "tests/teaching/teaching_env.h"

namespace tessaro::teaching_test {
namespace {

class PagingTest : public TeachingTest {
 protected:
  // Rows written straight into tutor.db, since requests cannot choose their times.
  void SetUp() override {
    cid = create_course("paged", false);
    const char* attempt_times[] = {"2025-03-01 10:00:00", "2025-03-02 10:00:00", "2025-03-02 10:00:00",
                                   "2025-02-01 10:00:00", "2025-03-03 10:00:00"};
    const char* session_updates[] = {"2025-01-02 00:00:00", "2025-01-03 00:00:00", "2025-01-03 00:00:00",
                                     "2025-01-01 00:00:00", "2025-01-04 00:00:00"};
    for (int i = 0; i < 5; ++i) {
      exec("INSERT INTO practice (id, course_id, chapter, question, user_answer, feedback, score, created_at) "
           "VALUES (?, ?, '', 'q', 'a', 'f', ?, ?)",
           {"p" + std::to_string(i), cid, i, attempt_times[i]});
      exec("INSERT INTO sessions (id, course_id, mode, title, created_at, updated_at) VALUES (?, ?, 'tutor', 't', ?, ?)",
           {"s" + std::to_string(i), cid, session_updates[i], session_updates[i]});
    }
    exec("INSERT INTO sessions (id, course_id, mode, title, updated_at) VALUES ('other', 'elsewhere', 'tutor', 't', "
         "'2025-02-01 00:00:00')");
  }

  // The ids of the list `key` that GET `target` answers.
  std::vector<std::string> ids(const std::string& target, const char* key) {
    const auto r = get(target);
    EXPECT_EQ(r.status, 200) << target << ": " << r.body;
    const Json body = r.json();
    std::vector<std::string> out;
    for (const auto& item : body[key]) out.push_back(item["id"].get<std::string>());
    return out;
  }

  // Each list with the text that joins one more query parameter to its target.
  std::vector<std::pair<std::string, const char*>> lists() const {
    return {{"/api/courses/" + cid + "/practice?", "practice"}, {"/api/sessions?course_id=" + cid + "&", "sessions"}};
  }

  std::string cid;
};

using Ids = std::vector<std::string>;

TEST_F(PagingTest, PagesAreWindowsOfTheWholeList) {
  // Newest first; of two in the same second the attempt stored later, the session stored first.
  EXPECT_EQ(ids("/api/courses/" + cid + "/practice", "practice"), (Ids{"p4", "p2", "p1", "p0", "p3"}));
  EXPECT_EQ(ids("/api/sessions?course_id=" + cid, "sessions"), (Ids{"s4", "s1", "s2", "s0", "s3"}));
  const struct {
    const char* query;
    std::size_t from, to;  // the slice of the whole list
  } windows[] = {
      {"limit=2", 0, 2},
      {"limit=2&offset=2", 2, 4},
      {"offset=4&limit=2", 4, 5},
      {"offset=3", 3, 5},
      {"offset=5", 5, 5},
      {"offset=99&limit=1", 5, 5},
      {"limit=0", 0, 0},
      {"limit=05&offset=001", 1, 5},
      {"limit=%32", 0, 2},                     // percent-encoded digits are digits
      {"limit=", 0, 5},                        // a blank parameter is no parameter
      {"limit=2&limit=x", 0, 2},               // the first of a repeated one counts
      {"limit=99999999999999999999", 0, 5},    // beyond 64 bits: no list is that long
      {"offset=99999999999999999999", 5, 5},
  };
  for (const auto& [target, key] : lists()) {
    const Ids whole = ids(target, key);
    for (const auto& w : windows)
      EXPECT_EQ(ids(target + w.query, key), Ids(whole.begin() + w.from, whole.begin() + w.to)) << target << w.query;
  }
  // Without a course the sessions of every course are paged.
  EXPECT_EQ(ids("/api/sessions?limit=2", "sessions"), (Ids{"other", "s4"}));
  EXPECT_EQ(ids("/api/sessions?course_id=&offset=5", "sessions"), (Ids{"s3"}));
}

TEST_F(PagingTest, ValuesThatAreNoCountAre400) {
  const char* refused[] = {
      "limit=-1",     "offset=-0",       "limit=%2B5" /* "+5" */, "limit=+5" /* " 5" */, "limit=5%20",
      "limit=5.0",    "limit=1e3",       "limit=abc",             "limit=1_000",         "limit=0x10",
      "limit=%EF%BC%95" /* full-width 5 */, "limit=2&offset=x",  "offset=%00",
  };
  for (const auto& [target, key] : lists())
    for (const char* query : refused) {
      const auto r = get(target + query);
      EXPECT_EQ(r.status, 400) << target << query;
      EXPECT_EQ(r.body, R"({"error": "limit 和 offset 应为非负整数"})") << target << query;
    }
}

}  // namespace
}  // namespace tessaro::teaching_test
