// Answers whose stream ended early carry a stop mark; answering again replaces the
// answer to the last learner message. Checked through the API, the model's recorded
// requests and the rows of tutor.db.
#include <chrono>
#include <thread>

#include "tests/teaching/teaching_env.h"

namespace tessaro::teaching_test {
namespace {

class Regenerate : public TeachingTest {
 protected:
  testing::HttpReply regenerate(const std::string& sid, const Json& body = Json{{"lang", "zh"}}) {
    return post("/api/sessions/" + sid + "/regenerate", body);
  }
  Json stops(const std::string& sid) {
    const auto r = get("/api/sessions/" + sid + "/stopped");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["messages"];
  }
  // Role and content of the session's messages, in order.
  std::vector<Json> transcript(const std::string& sid) {
    return rows("SELECT role, content FROM messages WHERE session_id=? ORDER BY id", {sid});
  }
  std::string count(const std::string& table) {
    return rows("SELECT COUNT(*) AS n FROM " + table)[0]["n"].dump();
  }
  // Sends `body` to `target` and leaves once the first piece has arrived; waits until
  // the session holds `stored` messages.
  void leave_after_first_piece(const std::string& target, const Json& body, const std::string& sid,
                               std::size_t stored) {
    llm.push(fake_llm::stream({"先说", "后面", "没看到"}, {.delay_ms = 300}));
    {
      testing::OpenConnection learner(server.port());
      learner.send(testing::request_text(server.port(), "POST", target, write_json(body),
                                         {{"Content-Type", "application/json"}}));
      ASSERT_TRUE(learner.read_until("\"delta\""));
    }
    for (int i = 0; i < 100 && (transcript(sid).size() != stored || transcript(sid).back()["role"] != "tutor" ||
                                transcript(sid).back()["content"] == "旧回答");
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
};

// A learner who leaves and a service that breaks off both leave a mark on the stored
// answer; a complete answer has none. Deleting the session takes the marks.
TEST_F(Regenerate, AnswersThatEndedEarlyAreMarked) {
  const std::string cid = single_chapter_course();
  const std::string sid = session_of(turn(cid, Json{{"message", "一"}}, {"完整的回答"}));
  llm.push(fake_llm::stream({"半", "句", "never"}, {.cut_after = 2}));
  ASSERT_EQ(post("/api/courses/" + cid + "/chat", Json{{"message", "二"}, {"session_id", sid}}).status, 200);
  leave_after_first_piece("/api/courses/" + cid + "/chat", Json{{"message", "三"}, {"session_id", sid}}, sid, 6);

  const auto ids = rows("SELECT id FROM messages WHERE session_id=? ORDER BY id", {sid});
  ASSERT_EQ(ids.size(), 6u);
  EXPECT_EQ(transcript(sid)[5]["content"].get<std::string>().substr(0, 6), "先说");
  EXPECT_EQ(stops(sid), (Json{{{"index", 3}, {"message_id", ids[3]["id"]}, {"reason", "cut"}},
                              {{"index", 5}, {"message_id", ids[5]["id"]}, {"reason", "stopped"}}}));
  EXPECT_EQ(get("/api/sessions/" + sid + "/stopped").body.rfind("{\"session_id\": \"" + sid + "\", \"messages\": [", 0),
            0u);
  const auto missing = get("/api/sessions/nosuch/stopped");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error": "会话不存在"})");

  ASSERT_EQ(testing::http_request(server.port(), "DELETE", "/api/sessions/" + sid).status, 200);
  EXPECT_EQ(count("message_stops"), "0");
}

// The new answer goes to the last learner message with the conversation before it; the
// answers after that message go with their sources and marks, nothing else changes.
TEST_F(Regenerate, NewAnswerReplacesTheOneAfterTheLastQuestion) {
  const std::string cid = single_chapter_course();
  const std::string sid = session_of(turn(cid, Json{{"message", "What are wholes made of?"}}, {"A1"}));
  llm.push(fake_llm::stream({"A2 ", "half"}, {.cut_after = 1}));
  ASSERT_EQ(post("/api/courses/" + cid + "/chat", Json{{"message", "Next"}, {"session_id", sid}}).status, 200);
  ASSERT_EQ(stops(sid).size(), 1u);
  const Json session = rows("SELECT * FROM sessions WHERE id=?", {sid})[0];
  const auto calls = model_calls();

  llm.push(fake_llm::stream({"新的", "回答"}));
  const auto r = regenerate(sid);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "text/event-stream; charset=utf-8");
  EXPECT_EQ(sse_payloads(r.body), (std::vector<std::string>{"{\"session_id\": \"" + sid + "\"}",
                                                             R"({"delta": "\u65b0\u7684"})",
                                                             R"({"delta": "\u56de\u7b54"})", "[DONE]"}));
  EXPECT_EQ(model_calls(), calls + 1);
  const Json sent = last_messages();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0]["role"], "system");
  EXPECT_EQ(sent[3], (Json{{"role", "user"}, {"content", "Next"}}));
  EXPECT_EQ(transcript(sid), (std::vector<Json>{{{"role", "user"}, {"content", "What are wholes made of?"}},
                                                 {{"role", "tutor"}, {"content", "A1"}},
                                                 {{"role", "user"}, {"content", "Next"}},
                                                 {{"role", "tutor"}, {"content", "新的回答"}}}));
  EXPECT_EQ(stops(sid), Json::array());
  EXPECT_EQ(rows("SELECT * FROM sessions WHERE id=?", {sid})[0], session);
  // Each answer keeps its own sources; none is left of the one replaced.
  EXPECT_EQ(rows("SELECT DISTINCT message_id FROM message_sources").size(), 2u);
  EXPECT_EQ(rows("SELECT 1 FROM message_sources WHERE message_id NOT IN (SELECT id FROM messages)").size(), 0u);
}

// A turn whose service could not be reached left its question without answer: answering
// again answers it, and replaces nothing.
TEST_F(Regenerate, AnswersAQuestionWhoseTurnFailed) {
  const std::string cid = single_chapter_course();
  llm.push(fake_llm::body(401, "invalid key", "text/plain"));
  const auto failed = post("/api/courses/" + cid + "/chat", Json{{"message", "intro?"}});
  ASSERT_EQ(failed.status, 502);
  const std::string sid = failed.json()["session_id"].get<std::string>();

  llm.push(fake_llm::stream({"终于"}));
  ASSERT_EQ(regenerate(sid, Json::object()).status, 200);
  EXPECT_EQ(transcript(sid), (std::vector<Json>{{{"role", "user"}, {"content", "intro?"}},
                                                 {{"role", "tutor"}, {"content", "终于"}}}));
}

// Refusals store nothing and call no model; a service that fails, or sends no text,
// leaves the old answer as it was.
TEST_F(Regenerate, RefusalsAndFailuresKeepTheOldAnswer) {
  const std::string cid = single_chapter_course();
  const std::string opening = session_of(turn(cid, Json{{"message", ""}}, {"开场白"}));
  const std::string sid = session_of(turn(cid, Json{{"message", "问"}}, {"旧回答"}));
  const std::string unconfigured = create_course("bare", false);
  exec("INSERT INTO sessions (id, course_id, mode, title) VALUES ('bare1', ?, 'tutor', 't')", {unconfigured});
  exec("INSERT INTO messages (session_id, role, content) VALUES ('bare1', 'user', 'q')");
  const auto before = rows("SELECT * FROM messages ORDER BY id");
  const auto calls = model_calls();

  struct Case {
    std::string sid, body;
    int status;
    const char* error;
  } refused[] = {
      {"nosuch", "{}", 404, "会话不存在"},
      {opening, "{}", 400, "这个会话还没有提问，无法重新回答"},
      {"bare1", "{}", 400, "课程未配置大模型（请在设置中填写 API Key/Base/模型）"},
      {sid, "{oops", 400, nullptr},
  };
  for (const Case& c : refused) {
    const auto r = post_raw("/api/sessions/" + c.sid + "/regenerate", c.body);
    EXPECT_EQ(r.status, c.status) << c.sid << " " << r.body;
    if (c.error) {
      EXPECT_EQ(r.json()["error"], c.error) << c.sid;
    }
  }
  EXPECT_EQ(model_calls(), calls);

  llm.push(fake_llm::body(503, "overloaded", "text/plain"));
  const auto down = regenerate(sid);
  EXPECT_EQ(down.status, 502);
  EXPECT_EQ(down.body, "{\"error\": \"上游错误 503: overloaded\", \"session_id\": \"" + sid + "\"}");
  llm.push(fake_llm::stream({" ", "\n"}));
  EXPECT_EQ(regenerate(sid).status, 200);
  llm.push(fake_llm::lines({"data: {\"choices\":[{\"delta\":null}]}\n"}));
  const auto broken = regenerate(sid);
  EXPECT_NE(broken.body.find("上游在流式输出过程中中断"), std::string::npos) << broken.body;
  EXPECT_EQ(rows("SELECT * FROM messages ORDER BY id"), before);
  EXPECT_EQ(count("message_stops"), "0");
}

// Answering again and leaving: the partial new answer replaces the old one, marked.
TEST_F(Regenerate, LeavingTheNewAnswerKeepsItMarked) {
  const std::string cid = single_chapter_course();
  const std::string sid = session_of(turn(cid, Json{{"message", "问"}}, {"旧回答"}));
  leave_after_first_piece("/api/sessions/" + sid + "/regenerate", Json::object(), sid, 2);
  const auto now = transcript(sid);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[1]["content"].get<std::string>().substr(0, 6), "先说");
  ASSERT_EQ(stops(sid).size(), 1u);
  EXPECT_EQ(stops(sid)[0]["reason"], "stopped");
  EXPECT_EQ(stops(sid)[0]["index"], 1);

  // Course deletion takes the marks with the messages.
  ASSERT_EQ(testing::http_request(server.port(), "DELETE", "/api/courses/" + cid).status, 200);
  EXPECT_EQ(count("message_stops"), "0");
}

}  // namespace
}  // namespace tessaro::teaching_test
