/*
 * Posts learner turns to a course's chat endpoint and compares what comes out in up to three
 * places: the HTTP reply or event stream, the messages the fake model received, and the rows left
 * in the database. A body without a session id opens a new session; the id read from the stream's
 * first event links later turns and row queries to it. last_messages() shows just the latest
 * request, so it is read before another turn is made. Where the model must break off or refuse,
 * the test queues that answer on llm first and then posts directly instead of using turn().
 */
#include <regex>

#include "tests/teaching/teaching_env.h"

namespace tessaro::teaching_test {
namespace {

const std::string kQuestion = "What are wholes made of?";

// Builds the array in the shape the model receives it, keeping the order given, because the
// comparisons are on whole arrays and a swapped or extra message fails them.
Json chat_messages(std::initializer_list<std::pair<const char*, std::string>> turns) {
  Json out = Json::array();
  for (const auto& [role, content] : turns) out.push_back(Json{{"role", role}, {"content", content}});
  return out;
}

class TutorChatTest : public TeachingTest {};

// The table fixes the fallbacks. "socratic" and "qa" win over the phase; other modes leave the
// choice to the phase, and a phase that is neither "explain" nor "classwork" gets the qa template.
// So "lecture" with "review" expects tutor_qa.txt, while "Socratic" with a capital is no known
// mode and "classwork" decides.
TEST_F(TutorChatTest, TemplateFollowsTeachingModeThenPhase) {
  const std::string cid = single_chapter_course();
  // Marks a field to leave out of the body. It has to differ from null, which is sent as a value
  // of its own: a missing mode is stored as "lecture", a null one as null.
  const Json absent = "<absent>";
  const struct {
    Json mode, phase, lang;
    const char* fixture;
    Json stored_mode, stored_phase;
  } cases[] = {
      {"socratic", "classwork", "zh", "tutor_socratic.txt", "socratic", "classwork"},
      {"qa", "explain", "en-US", "tutor_qa.txt", "qa", "explain"},
      {absent, absent, absent, "tutor_explain.txt", "lecture", "explain"},
      {"lecture", "classwork", "EN", "tutor_classwork.txt", "lecture", "classwork"},
      {"lecture", "review", "zh", "tutor_qa.txt", "lecture", "review"},
      {"Socratic", "classwork", " en", "tutor_classwork.txt", "Socratic", "classwork"},
      {nullptr, "explain", nullptr, "tutor_explain.txt", nullptr, "explain"},
      {"lecture", nullptr, "english", "tutor_qa.txt", "lecture", nullptr},
  };
  for (const auto& c : cases) {
    Json body{{"message", kQuestion}, {"chapter", "1 Intro.txt"}};
    if (c.mode != absent) body["teaching_mode"] = c.mode;
    if (c.phase != absent) body["phase"] = c.phase;
    if (c.lang != absent) body["lang"] = c.lang;
    SCOPED_TRACE(body.dump());
    const auto r = turn(cid, body);
    ASSERT_EQ(r.status, 200) << r.body;
    // Lists the table's values that must bring the directive: case does not matter and longer
    // forms such as "en-US" count, but " en" with its leading space does not, nor does null or a
    // missing field.
    const bool english = c.lang.is_string() && (c.lang == "en-US" || c.lang == "EN" || c.lang == "english");
    const std::string system = fixture(c.fixture) + (english ? fixture("english_directive.txt") : "");
    // Compares the whole request, so it also shows that a new session sends no history, just the
    // system prompt and the question.
    EXPECT_EQ(last_messages(), chat_messages({{"system", system}, {"user", kQuestion}}));
    // The columns keep what was sent, even a value that matched no template: "Socratic" stays
    // capitalised.
    const auto s = rows("SELECT teaching_mode, phase FROM sessions WHERE id=?", {session_of(r)});
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]["teaching_mode"], c.stored_mode);
    EXPECT_EQ(s[0]["phase"], c.stored_phase);
  }
}

TEST_F(TutorChatTest, CourseWithoutTextbookGetsTheNoticeAndUnspecifiedChapter) {
  const std::string cid = create_course("empty");
  const auto r = turn(cid, Json{{"message", "hi"}, {"teaching_mode", "qa"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(last_messages(), chat_messages({{"system", fixture("tutor_no_textbook.txt")}, {"user", "hi"}}));
  // With no chapter in the body, the title is the bare suffix and the chapter an empty string, not
  // null.
  const auto s = rows("SELECT title, chapter FROM sessions");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]["title"], "课堂学习");
  EXPECT_EQ(s[0]["chapter"], "");
}

TEST_F(TutorChatTest, TurnStoresRowsStreamsWithPreambleAndSendsTheHistory) {
  const std::string cid = single_chapter_course();
  // The padding includes an ideographic space (U+3000), so trimming that knows ASCII blanks alone
  // would fail the row check below. The "mode" field must have no effect: the session is still
  // stored as "tutor".
  const auto r = turn(cid,
                      Json{{"message", "  " + kQuestion + "\u3000\n"},
                           {"chapter", "1 Intro.txt"},
                           {"teaching_mode", "socratic"},
                           {"mode", "ignored"}},
                      {"部分", "与整体", " p.12"});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "text/event-stream; charset=utf-8");
  EXPECT_EQ(r.header("Content-Length"), std::nullopt);
  const std::string sid = session_of(r);
  EXPECT_TRUE(std::regex_match(sid, std::regex("[0-9a-f]{32}"))) << sid;
  EXPECT_TRUE(r.body.starts_with("data: {\"session_id\": \"" + sid + "\"}\n\n")) << r.body;
  const auto events = sse_payloads(r.body);
  // One event for the session id, three for the pieces and one for the end mark: 1 + 3 + 1 = 5.
  ASSERT_EQ(events.size(), 5u) << r.body;
  EXPECT_EQ(parse_json(events[1]), Json({{"delta", "部分"}}));
  EXPECT_EQ(parse_json(events[3]), Json({{"delta", " p.12"}}));
  EXPECT_EQ(events[4], "[DONE]");

  const auto s = rows("SELECT * FROM sessions");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]["id"], sid);
  EXPECT_EQ(s[0]["course_id"], cid);
  EXPECT_EQ(s[0]["mode"], "tutor");
  EXPECT_EQ(s[0]["title"], "1 Intro.txt · 课堂学习");
  EXPECT_EQ(s[0]["phase"], "explain");
  EXPECT_EQ(s[0]["chapter"], "1 Intro.txt");
  EXPECT_EQ(s[0]["teaching_mode"], "socratic");
  EXPECT_TRUE(std::regex_match(s[0]["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_EQ(s[0]["updated_at"], s[0]["created_at"]);
  // note_md is expected to equal content for both roles.
  const std::string message_sql = "SELECT session_id, role, content, note_md FROM messages ORDER BY id";
  EXPECT_EQ(rows(message_sql),
            (std::vector<Json>{{{"session_id", sid}, {"role", "user"}, {"content", kQuestion}, {"note_md", kQuestion}},
                               {{"session_id", sid},
                                {"role", "tutor"},
                                {"content", "部分与整体 p.12"},
                                {"note_md", "部分与整体 p.12"}}}));

  // The next turn omits the teaching mode: "lecture" replaces "socratic" and the phase decides.
  const auto r2 = turn(cid, Json{{"session_id", sid}, {"message", "Next"}, {"phase", "classwork"}, {"chapter", "9 X"}});
  ASSERT_EQ(r2.status, 200) << r2.body;
  EXPECT_EQ(session_of(r2), sid);
  const Json sent = last_messages();
  ASSERT_EQ(sent.size(), 4u) << sent.dump();
  EXPECT_TRUE(sent[0]["content"].get<std::string>().starts_with("你是一位严谨的 AI 家庭教师，基于下方【教材原文】为学生布置"
                                                                "并批改课堂作业。\n【当前章节】9 X\n"));
  // Skips the system prompt and checks the history. The stored role "tutor" must reach the model
  // as "assistant".
  EXPECT_EQ(Json(sent.begin() + 1, sent.end()),
            chat_messages({{"user", kQuestion}, {"assistant", "部分与整体 p.12"}, {"user", "Next"}}));
  // Phase, chapter and teaching mode follow the latest turn, but the title keeps the chapter of
  // the first one.
  const auto s2 = rows("SELECT title, phase, chapter, teaching_mode FROM sessions");
  EXPECT_EQ(s2, (std::vector<Json>{
                    {{"title", "1 Intro.txt · 课堂学习"}, {"phase", "classwork"}, {"chapter", "9 X"}, {"teaching_mode", "lecture"}}}));
  EXPECT_EQ(rows(message_sql).size(), 4u);
}

// A message of blanks, U+3000 included, counts as empty: no user message goes to the model and no
// user row is stored, so the tutor's reply is the session's first row.
TEST_F(TutorChatTest, EmptyMessageLetsTheModelSpeakFirst) {
  const std::string cid = single_chapter_course();
  const auto r = turn(cid, Json{{"message", " \u3000 "}, {"chapter", "1 Intro.txt"}, {"phase", "explain"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(last_messages(), chat_messages({{"system", fixture("tutor_explain.txt")}}));
  EXPECT_EQ(rows("SELECT role, content FROM messages"), (std::vector<Json>{{{"role", "tutor"}, {"content", "好的"}}}));
}

TEST_F(TutorChatTest, RetrievalHintIsTheQueryOnlyWithoutMessageAndChapter) {
  const std::string cid = two_chapter_course();
  // Two books: each head names its book.
  const std::string intro = "【《1 Intro》 [1 Intro.txt]】\n" + fixture("intro.txt");
  const std::string loops = "【《2 Loops》 [2 Loops.txt]】\n" + fixture("loops.txt");
  // Returns the excerpts alone, cut from between their heading and the requirements that follow,
  // so a case can be compared with whole book blocks. Each call opens a new session, so no earlier
  // turn can affect the query.
  const auto context_of = [&](const Json& body) {
    EXPECT_EQ(turn(cid, body).status, 200);
    const std::string system = last_messages()[0]["content"].get<std::string>();
    const std::string head = "【教材原文片段】\n";
    const std::size_t from = system.find(head) + head.size();
    return system.substr(from, system.find("\n\n要求：") - from);
  };
  // Each query shares words with one textbook only; the hint counts only when the turn
  // has neither message nor chapter, and without any query the course's first excerpts
  // stand in.
  EXPECT_EQ(context_of(Json{{"retrieve_hint", "feedback loops"}, {"teaching_mode", "qa"}}), loops);
  // If the hint were added to the query, "feedback loops" would bring in the second book's block
  // and the result would no longer equal intro.
  EXPECT_EQ(context_of(Json{{"message", "wholes"}, {"retrieve_hint", "feedback loops"}, {"teaching_mode", "qa"}}),
            intro);
  EXPECT_EQ(context_of(Json{{"chapter", "2 Loops.txt"}, {"retrieve_hint", "wholes"}, {"teaching_mode", "qa"}}),
            loops);
  EXPECT_EQ(context_of(Json{{"teaching_mode", "qa"}}), intro + "\n\n" + loops);
}

TEST_F(TutorChatTest, ReplyIsStoredOnlyWhenNotBlankAndKeepsWhatArrivedBeforeABreak) {
  const std::string cid = single_chapter_course();
  // Whitespace split over two pieces: the reply is judged blank as a whole, and the learner's
  // question stays stored without an answer.
  const auto blank = turn(cid, Json{{"message", "a"}}, {" ", "\n\u3000"});
  ASSERT_EQ(blank.status, 200);
  const std::string sid = session_of(blank);
  EXPECT_EQ(rows("SELECT role FROM messages WHERE session_id=?", {sid}),
            (std::vector<Json>{{{"role", "user"}}}));

  // The service sends two pieces and then breaks off, so "半句" is stored and "never" is not.
  llm.push(fake_llm::stream({"半", "句", "never"}, {.cut_after = 2}));
  const auto cut = post("/api/courses/" + cid + "/chat", Json{{"message", "b"}});
  // The stream had already begun when the break came, so the status stays 200 and the failure is
  // told by an error event just before the end mark.
  ASSERT_EQ(cut.status, 200);
  const auto events = sse_payloads(cut.body);
  ASSERT_GE(events.size(), 3u);
  EXPECT_TRUE(parse_json(events[events.size() - 2]).contains("error")) << cut.body;
  EXPECT_EQ(events.back(), "[DONE]");
  EXPECT_EQ(rows("SELECT content FROM messages WHERE session_id=? AND role='tutor'", {session_of(cut)}),
            (std::vector<Json>{{{"content", "半句"}}}));
}

TEST_F(TutorChatTest, FailuresBeforeTheStream) {
  const std::string cid = single_chapter_course();
  const std::string bare = create_course("bare", false);

  const auto bad = post_raw("/api/courses/" + cid + "/chat", "{not json");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.json()["error"].get<std::string>().starts_with("bad request: ")) << bad.body;

  const auto missing = post("/api/courses/nosuch/chat", Json{{"message", "x"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error": "课程不存在"})");

  const auto unconfigured = post("/api/courses/" + bare + "/chat", Json{{"message", "x"}});
  EXPECT_EQ(unconfigured.status, 400);
  EXPECT_EQ(unconfigured.json(), Json({{"error", "课程未配置大模型（请在设置中填写 API Key/Base/模型）"}}));

  // An array is valid JSON but not an object, so it passes the parse check and ends in 500, not
  // 400.
  EXPECT_EQ(post("/api/courses/" + cid + "/chat", Json::array()).status, 500);
  // Covers all the refusals above, and must stay ahead of the next case, which does call the model
  // and store a session.
  EXPECT_EQ(model_calls(), 0u);
  EXPECT_TRUE(rows("SELECT id FROM sessions").empty());

  // A refused key: 502 with the session id; the turn so far stays stored.
  llm.push(fake_llm::body(401, "invalid key", "text/plain"));
  // Here the session and question are stored before the model is called, so the error carries the
  // session id and the client can go on with that session.
  const auto refused = post("/api/courses/" + cid + "/chat", Json{{"message", "x"}});
  EXPECT_EQ(refused.status, 502);
  const Json answer = refused.json();
  ASSERT_TRUE(answer.contains("session_id")) << refused.body;
  const std::string sid = answer["session_id"].get<std::string>();
  EXPECT_EQ(refused.body, "{\"error\": \"上游错误 401: invalid key\", \"session_id\": \"" + sid + "\"}");
  EXPECT_EQ(rows("SELECT id FROM sessions").size(), 1u);
  EXPECT_EQ(rows("SELECT role, content FROM messages WHERE session_id=?", {sid}),
            (std::vector<Json>{{{"role", "user"}, {"content", "x"}}}));
}

TEST_F(TutorChatTest, SessionMustBeOneOfTheCourse) {
  const std::string cid = single_chapter_course();
  const std::string other = create_course("other");
  const std::string bare = create_course("bare", false);
  const std::string theirs = session_of(turn(other, Json{{"message", "mine"}, {"phase", "explain"}}));
  // Taken after the other course's turn, so its session and messages are part of the state that
  // must not change. The fixed order keeps the later comparison from depending on how rows happen
  // to be returned.
  const std::vector<Json> before = rows("SELECT * FROM sessions ORDER BY id");
  const std::vector<Json> messages = rows("SELECT * FROM messages ORDER BY id");
  const std::size_t calls = model_calls();

  const struct {
    std::string course, session;
    int status;
    const char* error;
  } cases[] = {
      {cid, "nosuch", 404, "会话不存在"},
      {cid, theirs, 404, "会话不存在"},
      // The course's own checks come first.
      {"nosuch", "nosuch", 404, "课程不存在"},
      {bare, theirs, 400, "课程未配置大模型（请在设置中填写 API Key/Base/模型）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.course + " " + c.session);
    // The phase differs from the "explain" stored with the other course's session, so a write made
    // before the refusal would show up in the comparison of sessions.
    const auto r = post("/api/courses/" + c.course + "/chat",
                        Json{{"session_id", c.session}, {"message", "x"}, {"phase", "classwork"}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.json(), Json({{"error", c.error}}));
  }
  EXPECT_EQ(model_calls(), calls);
  EXPECT_EQ(rows("SELECT * FROM sessions ORDER BY id"), before);
  EXPECT_EQ(rows("SELECT * FROM messages ORDER BY id"), messages);
}

}  // namespace
}  // namespace tessaro::teaching_test
