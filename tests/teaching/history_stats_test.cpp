/*
 * Checks the read side of stored sessions over HTTP: the session list, a session's detail, its
 * Markdown export and its paged view, then the statistics of a course and of the whole server. The
 * tests create sessions by running real turns, then reach into the database with `exec` for what
 * requests can't choose, such as times, holes in the ids, marks and scores. What the endpoints
 * answer is compared either with rows read back through `rows` or with exact text, so key order
 * and number forms count as well as values.
 */
#include "tests/teaching/teaching_env.h"

namespace tessaro::teaching_test {
namespace {

class HistoryTest : public TeachingTest {};

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// membership.
std::vector<std::string> ids(const Json& sessions) {
  std::vector<std::string> out;
  for (const auto& s : sessions) out.push_back(s["id"].get<std::string>());
  return out;
}

// The times are overwritten so that update order differs from creation order: a1 is created before
// a2 but updated a day later, and b1 of the other course is the newest. A list sorted by creation
// would give b1, a2, a1 and fail.
TEST_F(HistoryTest, ListFiltersByCourseNewestUpdateFirst) {
  const std::string a = single_chapter_course();
  const std::string b = create_course("other");
  const std::string a1 = session_of(turn(a, Json{{"message", "x"}}));
  const std::string a2 = session_of(turn(a, Json{{"message", "y"}}));
  const std::string b1 = session_of(turn(b, Json{{"message", "z"}}));
  exec("UPDATE sessions SET updated_at=? WHERE id=?", {"2025-01-02 00:00:00", a1});
  exec("UPDATE sessions SET updated_at=? WHERE id=?", {"2025-01-01 00:00:00", a2});
  exec("UPDATE sessions SET updated_at=? WHERE id=?", {"2025-01-03 00:00:00", b1});

  const auto all = get("/api/sessions");
  ASSERT_EQ(all.status, 200);
  EXPECT_EQ(ids(all.json()["sessions"]), (std::vector<std::string>{b1, a1, a2}));
  // An empty `course_id` filters nothing, while in the repeated one below the first value counts,
  // so b1 stays out.
  EXPECT_EQ(ids(get("/api/sessions?course_id=").json()["sessions"]), (std::vector<std::string>{b1, a1, a2}));
  EXPECT_EQ(ids(get("/api/sessions?course_id=" + a + "&course_id=" + b).json()["sessions"]),
            (std::vector<std::string>{a1, a2}));
  EXPECT_EQ(get("/api/sessions?course_id=nosuch").body, R"({"sessions": []})");

  // Keys are collected in the order the answer has them. A list item is narrower than the stored
  // row: `teaching_mode`, which the detail carries, is absent here.
  const Json item = all.json()["sessions"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : item.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "course_id", "mode", "title", "phase", "chapter", "created_at",
                                            "updated_at"}));
}

TEST_F(HistoryTest, DetailHasTheWholeRowAndTheMessages) {
  const std::string cid = single_chapter_course();
  const auto r = turn(cid, Json{{"message", "问题"}, {"chapter", "1 Intro.txt"}, {"teaching_mode", "qa"}}, {"答", "案"});
  const std::string sid = session_of(r);
  const auto detail = get("/api/sessions/" + sid);
  ASSERT_EQ(detail.status, 200);
  const Json d = detail.json();
  // Index 0 is enough because the single turn above made the one session in this database.
  const Json row = rows("SELECT * FROM sessions")[0];
  EXPECT_EQ(write_json(d["session"]), write_json(row));
  EXPECT_EQ(row["teaching_mode"], "qa");
  // The four columns selected here are exactly the fields of a detail message, in id order. Ids
  // are not among them; the paged view adds those.
  const auto stored = rows("SELECT role, content, note_md, created_at FROM messages ORDER BY id");
  EXPECT_EQ(d["messages"], Json(stored));
  ASSERT_EQ(stored.size(), 2u);
  // The reply was streamed as two pieces and is stored as one joined text.
  EXPECT_EQ(stored[1]["content"], "答案");
  // Whatever follows the session id here, `/messages` or a longer path, gives the same bytes as
  // the plain detail.
  EXPECT_EQ(get("/api/sessions/" + sid + "/messages").body, detail.body);
  EXPECT_EQ(get("/api/sessions/" + sid + "/messages/extra").body, detail.body);
  const auto missing = get("/api/sessions/nosuch/messages");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error": "会话不存在"})");
}

TEST_F(HistoryTest, MarkdownExportBytesAndHeaders) {
  const std::string cid = create_course("系统 101");
  // Markdown inside a message must come out unescaped, and the reply's trailing newline must
  // survive: it accounts for the extra blank line before the rule in the expected body. The reply
  // of a single space in the next turn, by contrast, is exported as empty text.
  const std::string sid = session_of(turn(cid, Json{{"message", "# Not a heading\n---"}, {"chapter", "1 Intro"}},
                                          {"Reply with a break\n"}));
  // The tutor's reply in the middle of two learner turns, and a role nobody writes.
  ASSERT_EQ(turn(cid, Json{{"session_id", sid}, {"message", "Thanks"}, {"chapter", "1 Intro"}}, {" "}).status, 200);
  // The expected body has no block for this row: a role other than user and tutor is left out of
  // the export, and its NULL content must not break it.
  exec("INSERT INTO messages (session_id, role, content, note_md) VALUES (?, 'student', NULL, 'n')", {sid});
  const std::string created = rows("SELECT created_at FROM sessions")[0]["created_at"].get<std::string>();

  const auto r = get("/api/sessions/" + sid + "/export");
  ASSERT_EQ(r.status, 200);
  // Guards the `begin() + 2` below. Server and Date are checked by name alone, since their values
  // vary; the rest must match the expected three exactly, in order.
  ASSERT_GE(r.headers.size(), 5u);
  EXPECT_EQ(r.headers[0].first, "Server");
  EXPECT_EQ(r.headers[1].first, "Date");
  const std::vector<std::pair<std::string, std::string>> expected_headers = {
      {"Content-Type", "text/markdown; charset=utf-8"},
      {"Content-Disposition", "attachment; filename=\"" + sid + ".md\""},
      {"Access-Control-Allow-Origin", "http://127.0.0.1:" + std::to_string(server.port())}};
  EXPECT_EQ(std::vector(r.headers.begin() + 2, r.headers.end()), expected_headers);
  EXPECT_EQ(r.header("Content-Length"), std::nullopt);
  const std::string student = "**\xF0\x9F\xA7\x91\xE2\x80\x8D\xF0\x9F\x8E\x93 学生**：";
  const std::string teacher = "**\xF0\x9F\xA7\x91\xE2\x80\x8D\xF0\x9F\x8F\xAB 老师**（笔记）：";
  EXPECT_EQ(r.body, "# 系统 101 · 1 Intro · 课堂学习\n\n"
                    "> 模式：tutor ｜ 章节：1 Intro ｜ 时间：" + created + "\n\n"
                    "## 师生对话\n"
                    "\n" + student + "\n\n# Not a heading\n---\n\n---\n"
                    "\n" + teacher + "\n\nReply with a break\n\n\n---\n"
                    "\n" + student + "\n\nThanks\n\n---\n"
                    "\n" + teacher + "\n\n\n\n---\n");

  // An empty chapter shows a dash; a session without messages ends after the heading;
  // the course may be gone.
  const std::string empty = session_of(turn(cid, Json::object(), {""}));
  // Deleting the row directly leaves the session in place. The title then has an empty course
  // name, hence the two spaces after `#`, and drops the empty chapter together with its separator.
  exec("DELETE FROM courses WHERE id=?", {cid});
  const auto e = get("/api/sessions/" + empty + "/export");
  ASSERT_EQ(e.status, 200);
  const std::string created2 = rows("SELECT created_at FROM sessions WHERE id=?", {empty})[0]["created_at"].get<std::string>();
  EXPECT_EQ(e.body, "#  · 课堂学习\n\n> 模式：tutor ｜ 章节：— ｜ 时间：" + created2 + "\n\n## 师生对话\n");

  EXPECT_EQ(get("/api/sessions/nosuch/export").body, R"({"error": "会话不存在"})");
}

// Read back to front, the pages of a session hold exactly its detail, each message once
// with its position as its index, and together the sources and stop marks of the whole
// session, whatever holes deletions left in its ids.
TEST_F(HistoryTest, PagesOfASessionGoBackFromTheNewestAndTileTheDetail) {
  const std::string cid = single_chapter_course();
  const std::string sid = session_of(turn(cid, Json{{"message", "系统是什么"}}, {"系统是整体。"}));
  for (int i = 0; i < 23; ++i)
    exec("INSERT INTO messages (session_id, role, content, note_md, created_at) VALUES (?, ?, ?, ?, '2025-01-01')",
         {sid, i % 2 ? "tutor" : "user", "m" + std::to_string(i), i % 3 ? Json("n") : Json()});
  // Maps a zero-based position to an id at the time of the call, so positions after a deleted
  // message shift down by one.
  const auto id_at = [&](std::size_t k) {
    return rows("SELECT id FROM messages ORDER BY id")[k]["id"].get<std::int64_t>();
  };
  // The marks are spread over different pages. Position 20 becomes 19 once position 6 is deleted,
  // which makes it the first message of the newest page (19 to 23); position 13 becomes 12 on the
  // third page, and position 1 is on the last.
  exec("INSERT INTO message_stops (message_id, reason) VALUES (?, 'cut'), (?, 'stopped')", {id_at(1), id_at(20)});
  exec("INSERT INTO message_sources (message_id, ord, chunk_id) SELECT ?, 0, MIN(id) FROM chunks", {id_at(13)});
  // Read before the deletion, because afterwards `id_at(6)` would give the following message.
  const std::int64_t gone = id_at(6);
  exec("DELETE FROM messages WHERE id=?", {gone});
  const Json detail = get("/api/sessions/" + sid).json();
  const Json sources = get("/api/sessions/" + sid + "/sources").json()["messages"];
  const Json stops = get("/api/sessions/" + sid + "/stopped").json()["messages"];
  ASSERT_EQ(detail["messages"].size(), 24u);
  // One is the row inserted above, the other comes from the real turn that opened the session.
  ASSERT_EQ(sources.size(), 2u);

  std::vector<Json> pages;
  std::string target = "/api/sessions/" + sid + "/page?limit=5";
  for (bool more = true; more;) {
    const auto r = get(target);
    ASSERT_EQ(r.status, 200) << r.body;
    pages.push_back(r.json());
    const Json& page = pages.back();
    // The next request takes its bound from the first message, the oldest of the page, so an empty
    // page has to stop the test here.
    ASSERT_FALSE(page["messages"].empty());
    more = page["more"].get<bool>();
    target = "/api/sessions/" + sid + "/page?limit=5&before=" + std::to_string(page["messages"][0]["id"].get<std::int64_t>());
    // Ends the loop if `more` stays true.
    ASSERT_LE(pages.size(), 5u);
  }
  ASSERT_EQ(pages.size(), 5u);  // 24 messages: 4 pages of 5 and one of 4
  Json messages = Json::array(), page_sources = Json::array(), page_stops = Json::array();
  // Pages were fetched newest first but hold their messages oldest first, so walking them
  // backwards restores the order of the session.
  for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
    EXPECT_EQ((*page)["session_id"], sid);
    EXPECT_EQ((*page)["session"], detail["session"]);
    for (const Json& m : (*page)["messages"]) messages.push_back(m);
    for (const Json& e : (*page)["sources"]) page_sources.push_back(e);
    for (const Json& e : (*page)["stopped"]) page_stops.push_back(e);
  }
  const auto ids = rows("SELECT id FROM messages ORDER BY id");
  ASSERT_EQ(messages.size(), detail["messages"].size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    Json m = messages[i];
    EXPECT_EQ(m["id"], ids[i]["id"]);
    EXPECT_EQ(m["index"], i);
    // The detail has neither field, so both are removed once checked, and what remains must match
    // its text.
    m.erase("id");
    m.erase("index");
    EXPECT_EQ(write_json(m), write_json(detail["messages"][i])) << i;
  }
  EXPECT_EQ(write_json(page_sources), write_json(sources));
  EXPECT_EQ(write_json(page_stops), write_json(stops));
  std::vector<std::string> keys;
  for (const auto& [k, v] : pages[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "session", "messages", "more", "sources", "stopped"}));

  // `before` is a bound, not a lookup: a deleted message's id and one past every id serve.
  const auto after_hole = get("/api/sessions/" + sid + "/page?limit=2&before=" + std::to_string(gone)).json();
  // The two messages before the hole are at positions 4 and 5, so the second one has index 5.
  EXPECT_EQ(after_hole["messages"][1]["index"], 5);
  EXPECT_EQ(get("/api/sessions/" + sid + "/page?before=99999999999999999999").body, get("/api/sessions/" + sid + "/page").body);
  // No id lies below 0, so the page is empty and reports nothing older.
  const auto none = get("/api/sessions/" + sid + "/page?before=0").json();
  EXPECT_EQ(write_json(none["messages"]), "[]");
  EXPECT_FALSE(none["more"].get<bool>());
}

TEST_F(HistoryTest, APageRefusesWhatIsNoCountAndAnUnknownSession) {
  const std::string cid = single_chapter_course();
  const std::string sid = session_of(turn(cid, Json{{"message", "x"}}));
  // Queries are sent as written, so `%2B5` reaches the server as an encoded `+5`: a sign is
  // refused even before a valid number. The limits 1 and 1000 are themselves accepted.
  const struct {
    const char* query;
    const char* error;  // nullptr: answered
  } cases[] = {
      {"limit=1", nullptr},
      {"limit=1000", nullptr},
      {"limit=0", "limit 应为 1 到 1000 之间的整数"},
      {"limit=1001", "limit 应为 1 到 1000 之间的整数"},
      {"limit=2.5", "limit 应为 1 到 1000 之间的整数"},
      {"before=&limit=", nullptr},  // blank, as every query parameter: absent
      {"before=1e3", "before 应为消息的 id（非负整数）"},
      {"before=-1", "before 应为消息的 id（非负整数）"},
      {"before=%2B5", "before 应为消息的 id（非负整数）"},
  };
  for (const auto& c : cases) {
    const auto r = get("/api/sessions/" + sid + "/page?" + c.query);
    EXPECT_EQ(r.status, c.error ? 400 : 200) << c.query;
    if (c.error) {
      EXPECT_EQ(r.json()["error"], c.error) << c.query;
    }
  }
  const auto missing = get("/api/sessions/nosuch/page");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error": "会话不存在"})");
}

class StatsEndpointTest : public TeachingTest {};

// An unknown course is answered with status 200 and an error body, unlike an unknown session,
// which gives 404.
TEST_F(StatsEndpointTest, UnknownCourseAndNumberForms) {
  const auto none = get("/api/courses/nosuch/stats");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, R"({"error": "no course"})");

  const std::string cid = two_chapter_course();
  // p1 covers two chapters but has its own score for the first alone: Intro takes that 90, and
  // Loops falls back to the attempt's overall 70. The short name `Loops` must be matched to `2
  // Loops.txt`. p1 is also dated after p2, so the trend has to be sorted by date and not by
  // insertion.
  exec("INSERT INTO practice (id, course_id, chapter, chapter_scores, score, created_at) VALUES "
       "('p1', ?, '1 Intro.txt|Loops', '{\"1 Intro.txt\": 90}', 70, '2025-03-02 10:00:00'), "
       "('p2', ?, '2 Loops.txt', NULL, 75, '2025-03-01 09:00:00')",
       {cid, cid});
  const auto r = get("/api/courses/" + cid + "/stats");
  ASSERT_EQ(r.status, 200);
  // Taken from the answer itself, as the creation time can't be known in advance.
  const std::string created = r.json()["created_at"].get<std::string>();
  // Loops: 70 and 75 give 72.5; 0.5 * 72.5 + 0.3 * 100 gives 66.25, which rounds to 66.2.
  EXPECT_EQ(r.body, "{\"course_id\": \"" + cid + "\", \"name\": \"two\", \"model\": \"fake-model\", \"created_at\": \"" +
                        created +
                        "\", \"sessions\": 0, \"tutor_sessions\": 0, \"messages\": 0, \"practice_count\": 2, "
                        "\"avg_score\": 72.5, \"chapter_mastery\": [{\"chapter\": \"1 Intro.txt\", \"avg\": 90.0, "
                        "\"n\": 1}, {\"chapter\": \"2 Loops.txt\", \"avg\": 72.5, \"n\": 2}], \"coverage\": 100.0, "
                        "\"engagement\": 0, \"result_score\": 66.2, \"trend\": [{\"date\": \"2025-03-01\", \"avg\": "
                        "75.0}, {\"date\": \"2025-03-02\", \"avg\": 70.0}], \"chapters_total\": 2}");

  const Json global = get("/api/stats").json();
  EXPECT_EQ(global["practice_count"], 2);
  // Without this flag the test would pass even if the course were absent from the list, since the
  // comparison inside the loop would not run.
  bool found = false;
  for (const auto& c : global["per_course"])
    if (c["id"] == cid) {
      found = true;
      EXPECT_EQ(write_json(c), "{\"id\": \"" + cid + "\", \"name\": \"two\", \"model\": \"fake-model\", "
                               "\"result_score\": 66.2, \"avg_score\": 72.5, \"practice_count\": 2, \"sessions\": 0}");
    }
  EXPECT_TRUE(found) << global.dump();
}

}  // namespace
}  // namespace tessaro::teaching_test
