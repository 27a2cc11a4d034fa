// The learner's handling of sessions: display titles beside the stored one, deletion,
// search, and the import records of courses; each checked through the API and tutor.db.
#include "common/base64.h"
#include "server/library/bundle.h"
#include "tests/teaching/teaching_env.h"

namespace tessaro::teaching_test {
namespace {

// Helpers for the session endpoints. The tests make sessions through tutor turns where messages
// matter, and compare the answers of the API with the rows in the database.
class SessionManage : public TeachingTest {
 protected:
  // Takes the whole body and not just a title, so that a missing title or one of the wrong type
  // can be sent.
  testing::HttpReply rename(const std::string& sid, const Json& body) {
    return post("/api/sessions/" + sid + "/title", body);
  }
  testing::HttpReply remove(const std::string& sid) {
    return testing::http_request(server.port(), "DELETE", "/api/sessions/" + sid);
  }
  // The ids the search answers, in order.
  std::vector<std::string> found(const std::string& encoded_query) {
    // The query goes into the URL as it is: callers encode the text themselves and may append
    // further parameters such as course_id.
    const auto r = get("/api/sessions/search?" + encoded_query);
    EXPECT_EQ(r.status, 200) << r.body;
    // Held in a named object because the loop refers into it; a temporary Json would be gone
    // before the first pass.
    const Json answer = r.json();
    std::vector<std::string> ids;
    for (const auto& s : answer["sessions"]) ids.push_back(s["id"].get<std::string>());
    return ids;
  }
  std::size_t count(const std::string& sql, const std::vector<Json>& args = {}) { return rows(sql, args).size(); }
};

// A query parameter's value, percent-encoded as the page sends it.
std::string percent(const std::string& s) { return library::rfc5987_encode(s); }

// A display title is kept beside the session, so renaming must show in the list of titles and
// nowhere else.
TEST_F(SessionManage, RenameKeepsStoredTitleDetailAndExport) {
  const std::string cid = single_chapter_course();
  // The message opens with a blank line, so the first line reported must be the first one with
  // text, trimmed.
  const std::string sid = session_of(turn(cid, Json{{"message", "  \n熵是什么？\n再说一遍"}}));
  const Json first = get("/api/sessions/titles?course_id=" + cid).json();
  EXPECT_EQ(first, (Json{{"titles", Json::object()}, {"first_lines", {{sid, "熵是什么？"}}}}));
  // Whole bodies are kept from before the renaming and compared afterwards, so any change at all
  // in the detail or the export would show.
  const std::string detail = get("/api/sessions/" + sid).body, exported = get("/api/sessions/" + sid + "/export").body;

  // The title ends in U+3000, the ideographic space, which has to be trimmed just like the ASCII
  // blanks in front.
  const auto r = rename(sid, Json{{"title", "  熵的复习\u3000"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (Json{{"ok", true}, {"title", "熵的复习"}}));
  EXPECT_EQ(get("/api/sessions/titles?course_id=" + cid).json()["titles"], (Json{{sid, "熵的复习"}}));
  // An unknown course gives an empty object here, not an error.
  EXPECT_EQ(get("/api/sessions/titles?course_id=nosuch").json()["titles"], Json::object());
  EXPECT_EQ(get("/api/sessions/" + sid).body, detail);
  EXPECT_EQ(get("/api/sessions/" + sid + "/export").body, exported);
  EXPECT_EQ(rename(sid, Json{{"title", std::string(100, 'x')}}).status, 200);  // the limit itself

  struct Case {
    Json body;
    const char* error;
  } refused[] = {
      {Json::object(), "标题应为文本"},
      {Json{{"title", 5}}, "标题应为文本"},
      {Json{{"title", " \t "}}, "标题不能为空"},
      {Json{{"title", "一\n二"}}, "标题不能包含换行"},
      {Json{{"title", std::string(101, 'x')}}, "标题不能超过 100 个字符"},
  };
  // The title of blanks is refused as empty because it is trimmed first, and 101 characters is one
  // past the length accepted above.
  for (const Case& c : refused) {
    const auto bad = rename(sid, c.body);
    EXPECT_EQ(bad.status, 400) << c.body.dump();
    EXPECT_EQ(bad.json()["error"], c.error) << c.body.dump();
  }
  // One row for two accepted renames: the second replaced the first, and none of the refused ones
  // touched it.
  EXPECT_EQ(rows("SELECT title FROM session_titles"), (std::vector<Json>{{{"title", std::string(100, 'x')}}}));
  const auto missing = rename("nosuch", Json{{"title", "t"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error": "会话不存在"})");
  EXPECT_EQ(count("SELECT 1 FROM session_titles WHERE session_id='nosuch'"), 0u);
}

// Deletion takes the conversation and what hangs on it; the learner's scores stay.
TEST_F(SessionManage, DeleteTakesMessagesSourcesAndTitleNotAttempts) {
  const std::string cid = single_chapter_course();
  const std::string gone = session_of(turn(cid, Json{{"message", "intro"}}));
  // A second session in the same course, to show that deleting one leaves its neighbour alone.
  const std::string kept = session_of(turn(cid, Json{{"message", "intro again"}}));
  ASSERT_EQ(rename(gone, Json{{"title", "旧的"}}).status, 200);
  ASSERT_EQ(rename(kept, Json{{"title", "留下"}}).status, 200);
  // Written directly to the table, which ties a score to the session without a graded practice
  // answer.
  exec("INSERT INTO practice (id, course_id, session_id, score) VALUES ('p1', ?, ?, 80)", {cid, gone});
  // The session id is bound at each call, so the same query serves the deleted session and the
  // kept one.
  const std::string of_gone = "SELECT 1 FROM message_sources WHERE message_id IN (SELECT id FROM messages WHERE session_id=?)";
  ASSERT_GT(count(of_gone, {gone}), 0u);

  const auto r = remove(gone);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"ok": true})");
  EXPECT_EQ(count(of_gone, {gone}), 0u);
  EXPECT_EQ(count("SELECT 1 FROM messages WHERE session_id=?", {gone}), 0u);
  EXPECT_EQ(count("SELECT 1 FROM sessions WHERE id=?", {gone}), 0u);
  EXPECT_EQ(rows("SELECT title FROM session_titles"), (std::vector<Json>{{{"title", "留下"}}}));
  // The attempt still carries the id of the session that is gone.
  EXPECT_EQ(count("SELECT 1 FROM practice WHERE session_id=?", {gone}), 1u);
  EXPECT_GT(count(of_gone, {kept}), 0u);
  // The learner's question and the tutor's reply.
  EXPECT_EQ(count("SELECT 1 FROM messages WHERE session_id=?", {kept}), 2u);
  EXPECT_EQ(get("/api/sessions/" + gone).status, 404);
  const auto again = remove(gone);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, R"({"error": "会话不存在"})");
}

// Three sessions in two courses, each found by something different: its Chinese messages, an
// English word, or the title given by renaming.
TEST_F(SessionManage, SearchFindsChineseSubstringsWordsAndTitles) {
  const std::string a = single_chapter_course();
  const std::string b = create_course("other");
  const std::string zh = session_of(turn(a, Json{{"message", "请解释熵增原理"}}, {"孤立系统的熵不会减少。"}));
  const std::string en = session_of(turn(b, Json{{"message", "What is Entropy, really?"}}));
  const std::string named = session_of(turn(a, Json{{"message", "别的问题"}}));
  ASSERT_EQ(rename(named, Json{{"title", "期末 Review"}}).status, 200);
  exec("UPDATE sessions SET updated_at=? WHERE id=?", {"2025-01-01 00:00:00", zh});

  EXPECT_EQ(found("q=" + percent("熵增")), (std::vector<std::string>{zh}));
  EXPECT_EQ(found("q=" + percent("不会减")), (std::vector<std::string>{zh}));  // in the tutor's reply
  // Case is ignored: the message has "Entropy", and below "review" finds the title with "Review".
  EXPECT_EQ(found("q=ENTROPY"), (std::vector<std::string>{en}));
  // The word occurs only in the other course, so limiting the search to this one finds nothing.
  EXPECT_EQ(found("q=entropy&course_id=" + a), (std::vector<std::string>{}));
  EXPECT_EQ(found("q=review"), (std::vector<std::string>{named}));
  // The words are in the reply turn() gives by default, which the English session received as
  // well; the course filter leaves just one of the two.
  EXPECT_EQ(found("q=" + percent("好的") + "&course_id=" + a), (std::vector<std::string>{named}));
  // Sent as %25 and decoded to a percent sign. As a wildcard it would match all three sessions.
  EXPECT_EQ(found("q=%25"), (std::vector<std::string>{}));  // a LIKE wildcard is plain text here
  EXPECT_EQ(found("q=%20" + percent("熵增") + "%20"), (std::vector<std::string>{zh}));  // trimmed

  const Json hit = get("/api/sessions/search?q=" + percent("熵增")).json()["sessions"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : hit.items()) keys.push_back(k);
  // The order is compared too, so the fields have to come in just this sequence.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "course_id", "mode", "title", "phase", "chapter", "created_at",
                                            "updated_at", "excerpt"}));
  EXPECT_EQ(hit["excerpt"], "请解释熵增原理");
  // Only the title matched, so there is no message text to quote.
  EXPECT_EQ(get("/api/sessions/search?q=review").json()["sessions"][0]["excerpt"], "");

  // A missing parameter, an empty one, one of blanks alone, and one character more than the 200
  // accepted below.
  for (const std::string& q : std::vector<std::string>{"", "q=", "q=%20%20", "q=" + std::string(201, 'x')}) {
    const auto bad = get("/api/sessions/search?" + q);
    EXPECT_EQ(bad.status, 400) << q;
  }
  EXPECT_EQ(get("/api/sessions/search").json()["error"], "搜索内容不能为空");
  EXPECT_EQ(get("/api/sessions/search?q=" + std::string(200, 'x')).status, 200);
}

// An imported course is recorded with the name its bundle gave it; deleting the course
// takes the record and its sessions' display titles.
TEST_F(SessionManage, ImportRecordAndCourseDeletion) {
  const std::string original = single_chapter_course();
  // The bundle comes from the server's own export, so the test needs no bundle file.
  const auto bundle = get("/api/courses/" + original + "/export");
  ASSERT_EQ(bundle.status, 200);
  // The original course was created here, not imported, so it has no record.
  EXPECT_EQ(get("/api/courses/imports").body, R"({"imports": {}})");
  // The bundle travels inside a JSON body, hence the base64.
  const auto imported = post("/api/courses/import", Json{{"data", base64_encode(bundle.body)}});
  ASSERT_EQ(imported.status, 200) << imported.body;
  const std::string cid = imported.json()["id"].get<std::string>();
  const Json imports = get("/api/courses/imports").json()["imports"];
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[cid]["name"], "single");
  // The time of import is the creation time of the new course, not that of the original.
  EXPECT_EQ(imports[cid]["imported_at"], rows("SELECT created_at FROM courses WHERE id=?", {cid})[0]["created_at"]);

  // A plain row is enough, as only the session's title matters here and no conversation is needed.
  exec("INSERT INTO sessions (id, course_id, mode, title) VALUES ('s1', ?, 'tutor', '课堂学习')", {cid});
  ASSERT_EQ(rename("s1", Json{{"title", "t"}}).status, 200);
  ASSERT_EQ(testing::http_request(server.port(), "DELETE", "/api/courses/" + cid).status, 200);
  // The original course is still there, but it had neither an import record nor titles, so both
  // tables must be empty.
  EXPECT_EQ(count("SELECT 1 FROM course_imports"), 0u);
  EXPECT_EQ(count("SELECT 1 FROM session_titles"), 0u);
}

}  // namespace
}  // namespace tessaro::teaching_test
