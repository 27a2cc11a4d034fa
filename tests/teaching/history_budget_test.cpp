// How much of a session a tutor turn sends to the model: the whole conversation while it
// fits the course's budget, then the opening exchange, the newest whole pairs and the
// question; the budget's endpoint, and the window endpoint that tells the page.
#include "tests/teaching/teaching_env.h"

namespace tessaro::teaching_test {
namespace {

std::string rep(const std::string& ch, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += ch;
  return s;
}

class HistoryBudget : public TeachingTest {
 protected:
  // What the last request carried after the system prompt, in its exact bytes too.
  Json sent_conversation() const {
    const Json m = last_messages();
    return Json(m.begin() + 1, m.end());
  }
  std::string last_body() const { return llm.requests().back().body; }
  // The stored conversation as the model gets it, with the given positions only.
  Json stored_as_sent(const std::string& sid, const std::vector<std::size_t>& keep) const {
    const auto stored = rows("SELECT role, content FROM messages WHERE session_id=? ORDER BY id", {sid});
    Json out = Json::array();
    for (std::size_t i : keep)
      out.push_back(Json{{"role", stored.at(i)["role"] == "tutor" ? "assistant" : "user"},
                         {"content", stored.at(i)["content"]}});
    return out;
  }
  testing::HttpReply set_budget(const std::string& cid, const Json& body) {
    return post("/api/courses/" + cid + "/history-budget", body);
  }
  std::string window(const std::string& sid) { return get("/api/sessions/" + sid + "/window").body; }
};

// One session walks across the default budget of 24,000 code points (counted in Chinese
// characters of three bytes each), then the course's budget is changed both ways.
TEST_F(HistoryBudget, WholeConversationUpToTheBudgetThenOpeningNewestPairsAndQuestion) {
  const std::string cid = single_chapter_course();
  // The tutor opens the lesson (an empty first turn), then rows of every kind a real
  // session stores: an exchange, a turn whose reply failed, another exchange, and a
  // second tutor message after a phase change.
  const std::string sid = session_of(turn(cid, Json{{"message", ""}}, {rep("开", 100)}));
  const std::pair<const char*, std::string> more[] = {
      {"user", rep("甲", 1000)}, {"tutor", rep("乙", 8000)}, {"user", rep("丙", 500)},
      {"user", rep("丁", 1000)}, {"tutor", rep("戊", 8000)}, {"tutor", rep("己", 1000)}};
  for (const auto& [role, text] : more)
    exec("INSERT INTO messages (session_id, role, content, note_md) VALUES (?, ?, ?, ?)", {sid, role, text, text});
  const std::vector<std::size_t> all{0, 1, 2, 3, 4, 5, 6, 7};

  // 19,600 stored and a question of 4,400: exactly the budget, so everything goes as
  // stored, odd order included, byte for byte.
  ASSERT_EQ(turn(cid, Json{{"session_id", sid}, {"message", rep("问", 4400)}}, {"好的"}).status, 200);
  const Json whole = stored_as_sent(sid, all);
  EXPECT_EQ(sent_conversation(), whole);
  // The messages after the system prompt, as the request's text writes them.
  EXPECT_NE(last_body().find("}, " + write_json(whole, JsonStyle{.ascii = true}).substr(1)), std::string::npos);

  // Four code points over: the opening, the failed turn and the phase change's reply stay
  // home; both exchanges and the last one fit beside the first.
  ASSERT_EQ(turn(cid, Json{{"session_id", sid}, {"message", "再问"}}, {"好的"}).status, 200);
  EXPECT_EQ(sent_conversation(), stored_as_sent(sid, {1, 2, 4, 5, 7, 8, 9}));
  EXPECT_EQ(window(sid), R"({"session_id": ")" + sid +
                             R"(", "total": 11, "sent": 8, "omitted": 3, "max_chars": 24000})");

  // A smaller budget keeps the first exchange and the newest; a larger one sends it all.
  ASSERT_EQ(set_budget(cid, Json{{"max_chars", 10000}}).status, 200);
  ASSERT_EQ(turn(cid, Json{{"session_id", sid}, {"message", "三问"}}).status, 200);
  EXPECT_EQ(sent_conversation(), stored_as_sent(sid, {1, 2, 9, 10, 11}));
  ASSERT_EQ(set_budget(cid, Json{{"max_chars", 1000000}}).status, 200);
  ASSERT_EQ(turn(cid, Json{{"session_id", sid}, {"message", "四问"}}).status, 200);
  EXPECT_EQ(sent_conversation(), stored_as_sent(sid, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  EXPECT_EQ(window(sid), R"({"session_id": ")" + sid +
                             R"(", "total": 15, "sent": 15, "omitted": 0, "max_chars": 1000000})");

  // What is stored and shown stays whole.
  EXPECT_EQ(rows("SELECT 1 FROM messages WHERE session_id=?", {sid}).size(), 15u);
  EXPECT_EQ(get("/api/sessions/" + sid).json()["messages"].size(), 15u);
}

TEST_F(HistoryBudget, BudgetEndpointValidatesStoresAndGoesWithItsCourse) {
  const std::string cid = single_chapter_course();
  const std::string path = "/api/courses/" + cid + "/history-budget";
  const std::string detail = get("/api/courses/" + cid).body;
  const auto answer = [&](int n) {
    return R"({"course_id": ")" + cid + R"(", "max_chars": )" + std::to_string(n) + "}";
  };
  EXPECT_EQ(get(path).body, answer(24000));
  const auto set = set_budget(cid, Json{{"max_chars", 2000}});
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(set.body, answer(2000));
  EXPECT_EQ(get(path).body, answer(2000));
  EXPECT_EQ(get("/api/courses/" + cid).body, detail);  // the course row knows nothing of it

  const Json refused[] = {
      Json{{"max_chars", 1999}}, Json{{"max_chars", 1000001}}, Json{{"max_chars", -5}},
      Json{{"max_chars", 3000.5}}, Json{{"max_chars", "3000"}}, Json{{"max_chars", nullptr}},
      Json{{"max_chars", 18446744073709551615ull}}, Json::object(), Json::array({3000}), Json(3000),
  };
  for (const Json& body : refused) {
    const auto r = set_budget(cid, body);
    EXPECT_EQ(r.status, 400) << body.dump();
    EXPECT_EQ(r.body, R"({"error": "max_chars 必须是 2000 到 1000000 之间的整数"})") << body.dump();
  }
  EXPECT_EQ(set_budget(cid, Json{{"max_chars", 1000000}}).body, answer(1000000));
  const auto broken = post_raw(path, "{not json");
  EXPECT_EQ(broken.status, 400);
  EXPECT_TRUE(broken.json()["error"].get<std::string>().starts_with("bad request: ")) << broken.body;
  EXPECT_EQ(get(path).body, answer(1000000));

  for (const auto& r : {get("/api/courses/nosuch/history-budget"),
                        set_budget("nosuch", Json{{"max_chars", 5000}}), set_budget("nosuch", Json{{"max_chars", 1}})}) {
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"error": "课程不存在"})");
  }
  EXPECT_EQ(rows("SELECT course_id, max_chars FROM course_history_budget"),
            (std::vector<Json>{{{"course_id", cid}, {"max_chars", 1000000}}}));

  // A value out of range can only have been written by hand: the default serves instead.
  exec("UPDATE course_history_budget SET max_chars=5");
  EXPECT_EQ(get(path).body, answer(24000));

  ASSERT_EQ(testing::http_request(server.port(), "DELETE", "/api/courses/" + cid).body, R"({"ok": true})");
  EXPECT_TRUE(rows("SELECT 1 FROM course_history_budget").empty());
}

TEST_F(HistoryBudget, WindowOfAShortSessionAndOfNone) {
  const std::string cid = single_chapter_course();
  const std::string sid = session_of(turn(cid, Json{{"message", "你好"}}));
  EXPECT_EQ(window(sid), R"({"session_id": ")" + sid + R"(", "total": 2, "sent": 2, "omitted": 0, "max_chars": 24000})");
  const auto missing = get("/api/sessions/nosuch/window");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error": "会话不存在"})");
}

}  // namespace
}  // namespace tessaro::teaching_test
