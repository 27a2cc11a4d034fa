// POST /api/chat... through the built server, with the fake service behind it.
#include <gtest/gtest.h>

#include "tests/fake_llm/fake_llm.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace tessaro {
namespace {

using fake_llm::FakeLlm;
using testing::HttpReply;
using testing::ServerProcess;

const Json kMessages = Json::array({{{"role", "user"}, {"content", "出一道题"}}});

// One server for the whole suite; each test brings its own fake service.
class ProxyChat : public ::testing::Test {
 protected:
  // One server can serve the whole suite because each request body names its model service in
  // baseUrl, so replies queued in one test's fake stay out of the other tests.
  static void SetUpTestSuite() { server_ = new ServerProcess(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  int port() const { return server_->port(); }
  // Sends the text unchanged, which lets a test post broken JSON. Callers wrap literals in
  // std::string because a bare literal could convert to the parameter of either overload.
  HttpReply post(const std::string& body, const std::string& path = "/api/chat") {
    return testing::http_request(port(), "POST", path, body, {{"Content-Type", "application/json"}});
  }
  HttpReply post(const Json& body, const std::string& path = "/api/chat") { return post(write_json(body), path); }
  Json settings(bool stream) const {
    return {{"baseUrl", llm.base_url()}, {"apiKey", "sk-1"}, {"model", "m"}, {"messages", kMessages}, {"stream", stream}};
  }
  static std::string error_of(const HttpReply& r) { return r.json().at("error").get<std::string>(); }

  // GoogleTest builds a new fixture object for each test, so the reply queue, request_count() and
  // the indexes into requests() start afresh every time.
  FakeLlm llm;
  static ServerProcess* server_;
};
ServerProcess* ProxyChat::server_ = nullptr;

// A learner's connection kept open while the test reads part of a stream.
class OpenStream : public testing::OpenConnection {
 public:
  // Sends the request and leaves the answer unread, so the stream is still open when the test goes
  // on.
  OpenStream(int port, const std::string& body) : OpenConnection(port) {
    send(testing::request_text(port, "POST", "/api/chat", body, {{"Content-Type", "application/json"}}));
  }
};

// An empty or zero value of any type must count as missing, just like an absent field.
TEST_F(ProxyChat, MissingSettingsTable) {
  const Json full = settings(false);
  struct Case {
    const char* field;
    Json value;  // null here means: leave the field out
  } cases[] = {
      {"model", nullptr}, {"model", ""},  {"model", 0},        {"model", false},
      {"apiKey", nullptr}, {"apiKey", Json::array()}, {"baseUrl", nullptr}, {"baseUrl", Json::object()},
  };
  for (const auto& c : cases) {
    Json body = full;
    if (c.value.is_null()) body.erase(c.field);
    else body[c.field] = c.value;
    HttpReply r = post(body);
    EXPECT_EQ(r.status, 400) << c.field << "=" << c.value;
    EXPECT_EQ(r.body, R"({"error": "缺少 baseUrl / apiKey / model"})");
  }
  EXPECT_EQ(post(std::string("{}")).status, 400);
  // None of the refused bodies may have reached the model service; the check comes before any
  // reply is queued.
  EXPECT_EQ(llm.request_count(), 0u);

  HttpReply not_json = post(std::string("{oops"));
  EXPECT_EQ(not_json.status, 400);
  EXPECT_TRUE(error_of(not_json).starts_with("bad request: "));
  // An array parses, so it gets past the 400 for malformed JSON and fails later with another
  // status.
  EXPECT_EQ(post(std::string("[1, 2]")).status, 500);
}

// The object must come out of its Markdown fence and reach the client with its characters in
// UTF-8, while the request to the service is pure ASCII.
TEST_F(ProxyChat, SingleAnswerIsTheObjectFromTheModel) {
  llm.push(fake_llm::answer("```json\n{\"question\": \"为什么？\", \"chapters\": [\"1 引言\"]}\n```"));
  HttpReply r = post(settings(false));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body, R"({"question": "为什么？", "chapters": ["1 引言"]})");
  EXPECT_EQ(llm.requests()[0].body,
            R"({"model": "m", "messages": [{"role": "user", "content": "\u51fa\u4e00\u9053\u9898"}], "stream": false})");
  EXPECT_EQ(llm.requests()[0].target, "/v1/chat/completions");
}

// Each of these stream values means no streaming and must be forwarded as a real false.
// Temperature 0 must survive too: it is a value, not a missing field.
TEST_F(ProxyChat, AnyPathBelowChatAndLooseStreamFlags) {
  for (Json stream : {Json(false), Json(0), Json(""), Json(nullptr)}) {
    llm.push(fake_llm::answer("{\"ok\": 1}"));
    Json body = settings(false);
    body["stream"] = stream;
    body["temperature"] = 0;
    HttpReply r = post(body, "/api/chat/anything/else");
    EXPECT_EQ(r.status, 200) << stream;
    EXPECT_EQ(r.body, R"({"ok": 1})");
  }
  for (const auto& req : llm.requests()) EXPECT_TRUE(req.body.ends_with("\"stream\": false, \"temperature\": 0}"));
}

// Replies are used in the order queued: prose first, then the 401. Both become 502, because the
// fault lies behind the proxy and not in the client's request.
TEST_F(ProxyChat, SingleAnswerFailuresAre502) {
  llm.push(fake_llm::answer("我不会用 JSON 回答。"));
  llm.push(fake_llm::body(401, R"({"error": {"message": "Incorrect API key provided."}})"));
  HttpReply prose = post(settings(false));
  EXPECT_EQ(prose.status, 502);
  EXPECT_EQ(prose.body, R"({"error": "模型未返回 JSON：我不会用 JSON 回答。"})");
  HttpReply denied = post(settings(false));
  EXPECT_EQ(denied.status, 502);
  EXPECT_EQ(error_of(denied), R"(上游错误 401: {"error": {"message": "Incorrect API key provided."}})");

  // 42 is neither absent nor empty, so it passes the check for missing settings and fails only
  // when the service is to be called.
  Json body = settings(false);
  body["baseUrl"] = 42;
  EXPECT_EQ(post(body).status, 502);
  body["baseUrl"] = "127.0.0.1:1/v1";
  EXPECT_EQ(post(body).status, 502);
}

TEST_F(ProxyChat, StreamIsRelayedAsEvents) {
  llm.push(fake_llm::stream({"好的", "，p.12"}));
  Json body = settings(true);
  body["stream"] = "yes";
  HttpReply r = post(body);
  EXPECT_EQ(r.status, 200);
  // Comparing the whole list of names in order makes an added, lost or moved header fail the test.
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Server", "Date", "Content-Type", "Cache-Control", "Connection",
                                             "Access-Control-Allow-Origin"}));
  EXPECT_EQ(r.header("Content-Type"), "text/event-stream; charset=utf-8");
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "http://127.0.0.1:" + std::to_string(port()));
  EXPECT_EQ(r.body, "data: {\"delta\": \"\\u597d\\u7684\"}\n\ndata: {\"delta\": \"\\uff0cp.12\"}\n\ndata: [DONE]\n\n");
  EXPECT_TRUE(llm.requests()[0].body.ends_with("\"stream\": true}"));
}

TEST_F(ProxyChat, StreamThatCannotOpenIs502) {
  llm.push(fake_llm::body(503, "overloaded", "text/plain"));
  HttpReply r = post(settings(true));
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, R"({"error": "上游错误 503: overloaded"})");

  // The fake lives only inside the inner scope; what remains is a port number where nothing should
  // be listening any more.
  int closed_port;
  {
    FakeLlm gone;
    closed_port = gone.port();
  }
  Json body = settings(true);
  body["baseUrl"] = "http://127.0.0.1:" + std::to_string(closed_port);
  HttpReply refused = post(body);
  EXPECT_EQ(refused.status, 502);
  EXPECT_TRUE(error_of(refused).starts_with("连接上游失败: ")) << refused.body;
}

// Streams held open, one of them on a service that never answers, do not hold up
// other requests; learners who leave free their service connections.
TEST_F(ProxyChat, OpenStreamsBlockNothingAndLeavingClosesTheService) {
  // The pause between pieces and the hold after the end keep this connection open from the
  // service's side, so a later close must come from the server.
  llm.push(fake_llm::stream({"a", "b", "c"}, {.delay_ms = 200, .hold_after_done = true}));
  llm.push(fake_llm::silent());
  OpenStream talking(port(), write_json(settings(true)));
  ASSERT_TRUE(talking.read_until("data: {\"delta\": \"a\"}\n\n"));
  OpenStream waiting(port(), write_json(settings(true)));
  // Both scripted replies must be taken before another is queued, or the short request below could
  // receive the silent one.
  ASSERT_TRUE(llm.wait_request(1, 10));

  EXPECT_EQ(testing::http_get(port(), "/api/version").status, 200);
  llm.push(fake_llm::answer("{\"meanwhile\": true}"));
  EXPECT_EQ(post(settings(false)).body, R"({"meanwhile": true})");

  talking.close();
  waiting.close();
  // Index 0 is a stream in progress, index 1 one that has had no byte from the service; leaving
  // must free both.
  EXPECT_TRUE(llm.wait_peer_closed(0, 10));
  EXPECT_TRUE(llm.wait_peer_closed(1, 10));
  EXPECT_EQ(testing::http_get(port(), "/api/version").status, 200);
}

}  // namespace
}  // namespace tessaro
