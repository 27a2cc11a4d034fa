// The settings page's key status and connection test: the stored key is used but never
// shown, and the form's settings take its place where it holds some.
#include "tests/teaching/teaching_env.h"

namespace tessaro::teaching_test {
namespace {

class ConnectionTest : public TeachingTest {
 protected:
  std::string authorization(std::size_t index) const {
    const auto requests = llm.requests();
    for (const auto& [name, value] : requests.at(index).headers)
      if (name == "Authorization" || name == "authorization") return value;
    return "<none>";
  }
};

TEST_F(ConnectionTest, KeyStatusNeverShowsTheKey) {
  const std::string with = create_course("with key");
  const std::string without = create_course("without", false);
  const auto a = get("/api/courses/" + with + "/key");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json(), Json({{"course_id", with}, {"has_key", true}}));
  EXPECT_EQ(a.body.find("sk-test"), std::string::npos);
  EXPECT_EQ(get("/api/courses/" + without + "/key").json()["has_key"], false);
  // Saving an empty apiKey in the course's config clears the stored key. The connection test below
  // treats the same empty string differently, as a field not filled in.
  ASSERT_EQ(post("/api/courses/" + with + "/config", Json{{"apiKey", ""}}).status, 200);
  EXPECT_EQ(get("/api/courses/" + with + "/key").json()["has_key"], false);
  const auto missing = get("/api/courses/nope/key");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["error"], "课程不存在");
}

TEST_F(ConnectionTest, StoredSettingsUnderWhatTheFormHolds) {
  const std::string cid = create_course("c");
  // In the second case empty strings and null count as not given, so the stored key, address and
  // model apply. In the third the typed key and model win, while the address still comes from the
  // course.
  const struct {
    Json form;
    const char* auth;
    const char* model;
  } cases[] = {
      {Json::object(), "Bearer sk-test", "fake-model"},
      {Json{{"apiKey", ""}, {"baseUrl", ""}, {"model", nullptr}}, "Bearer sk-test", "fake-model"},
      {Json{{"apiKey", "sk-typed"}, {"model", "other"}}, "Bearer sk-typed", "other"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.form.dump());
    // The endpoint returns only the first 40 characters of the reply, so the expected text ends
    // with the space after "answer".
    llm.push(fake_llm::answer("pong, all well and a fairly long answer beyond forty characters"));
    const auto r = post("/api/courses/" + cid + "/test-connection", c.form);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), Json({{"ok", true}, {"model", c.model}, {"reply", "pong, all well and a fairly long answer "}}));
    // The prefix covers both the stored key and the typed one.
    EXPECT_EQ(r.body.find("sk-"), std::string::npos);
    // One model call is made per pass, so request i belongs to case i.
    EXPECT_EQ(authorization(i), c.auth);
    const Json sent = llm.requests().at(i).json();
    EXPECT_EQ(sent["model"], c.model);
    EXPECT_EQ(sent["stream"], false);
  }
  // The form's key was used for the test only; the stored one stays.
  EXPECT_EQ(rows("SELECT api_key FROM courses WHERE id=?", {cid})[0]["api_key"], "sk-test");
}

TEST_F(ConnectionTest, RefusalsAndUpstreamFailures) {
  const std::string cid = create_course("c");
  const std::string bare = create_course("bare", false);
  const std::string path = "/api/courses/" + cid + "/test-connection";

  const auto no_course = post("/api/courses/nope/test-connection", Json::object());
  EXPECT_EQ(no_course.status, 404);
  // The form brings only an address and this course was created without a key, so the merged
  // settings are still incomplete.
  const auto unconfigured = post("/api/courses/" + bare + "/test-connection", Json{{"baseUrl", llm.base_url()}});
  EXPECT_EQ(unconfigured.status, 400);
  EXPECT_EQ(unconfigured.json()["error"], "请先填写 Base URL、API Key 和模型");
  const auto not_text = post(path, Json{{"apiKey", 5}});
  EXPECT_EQ(not_text.status, 400);
  EXPECT_EQ(not_text.json()["error"], "字段 apiKey 必须是文本");
  // Valid JSON that is not an object is refused as well.
  EXPECT_EQ(post_raw(path, "[1]").status, 400);
  // The refusals above must come before any contact with the model. This check has to stay ahead
  // of the 401 below, which does reach it.
  EXPECT_EQ(model_calls(), 0u);

  // The upstream's 401 comes back as 502, with its status and body quoted in the message.
  llm.push(fake_llm::body(401, R"({"error": {"message": "Incorrect API key provided."}})"));
  const auto rejected = post(path, Json::object());
  EXPECT_EQ(rejected.status, 502);
  EXPECT_EQ(rejected.json()["error"], R"(上游错误 401: {"error": {"message": "Incorrect API key provided."}})");

  // Only the form's address is replaced, so the stored key is still in use when the connection
  // fails; the error text must not repeat it.
  const auto unreachable = post(path, Json{{"baseUrl", "http://127.0.0.1:1/v1"}});
  EXPECT_EQ(unreachable.status, 502);
  EXPECT_TRUE(unreachable.json()["error"].get<std::string>().starts_with("连接上游失败: ")) << unreachable.body;
  EXPECT_EQ(unreachable.body.find("sk-test"), std::string::npos);
}

}  // namespace
}  // namespace tessaro::teaching_test
