// call_llm_json and open_llm against the fake service: every failure and its message.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "common/errors.h"
#include "common/utf8.h"
#include "server/gateway/answer.h"
#include "server/gateway/upstream.h"
#include "tests/fake_llm/fake_llm.h"

namespace tessaro::gateway {
namespace {

// The call of these settings, each as a request would give it.
ModelCall call(const Json& base, const Json& key, Json model, Json messages, Json temperature) {
  // ModelCall takes the temperature before the messages, the reverse of this helper's parameters,
  // so the last two are swapped here.
  return ModelCall{setting_text(base), setting_text(key), std::move(model), std::move(temperature), std::move(messages)};
}

const Json kMessages = Json::array({{{"role", "user"}, {"content", "出题"}}});

// The kind keeps a coded failure apart from a bare runtime error, so a test can tell which path a
// failure took even where the messages look alike.
enum class Kind { ok, upstream, plain };  // result, UpstreamError, other std::runtime_error

struct Outcome {
  Kind kind;
  std::string text;  // the JSON text of the result, or the message
  std::string code = "";         // an UpstreamError's code
  int service_status = 0;        // and the service's status it carries
};

// Turns both a result and a failure into an Outcome, so that tables can compare them as plain
// values. The result is written back to JSON text, which makes the expected strings depend on
// write_json's spacing.
Outcome call(const std::string& base) {
  try {
    return {Kind::ok, write_json(call_llm_json(call(base, "k", "m", kMessages, nullptr)))};
  } catch (const UpstreamError& e) {
    // This handler stands before the general one so that the code and the service's status are
    // kept even if UpstreamError is itself a std::runtime_error.
    return {Kind::upstream, e.what(), std::string(error_name(e.code)), e.upstream_status};
  } catch (const std::runtime_error& e) {
    return {Kind::plain, e.what()};
  }
}

// Runs one call against a fresh fake that has a single reply queued. The fake lives until the call
// has returned, as its base URL is of use only while it listens.
Outcome call_with(fake_llm::Reply reply) {
  fake_llm::FakeLlm llm;
  llm.push(std::move(reply));
  return call(llm.base_url());
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The model's answer text (content) and what becomes of it.
TEST(CallLlmJson, AnswerContentTable) {
  // The span runs from the first "{" to the last "}", so it takes in " then " between the objects
  // and cannot be parsed. The words "first" and "done" fall outside it and are absent from the
  // expected excerpt.
  const std::string two_objects = R"(first {"a": 1} then {"b": 2} done)";
  struct Case {
    const char* name;
    Json content;
    Outcome want;
  } cases[] = {
      {"fenced json", "```json\n{\"question\": \"为什么？\", \"chapters\": [\"1 引言\"]}\n```",
       {Kind::ok, R"({"question": "为什么？", "chapters": ["1 引言"]})"}},
      {"fence in upper case", "```JSON\n{\"a\": 1}\n```", {Kind::ok, R"({"a": 1})"}},
      {"bare fence, no language", "```\n{\"a\": 1}```", {Kind::ok, R"({"a": 1})"}},
      {"prose around an object", "好的，结果如下：\n{\"score\": 90,\n \"feedback\": \"不错\"}\n希望有帮助", {Kind::ok, R"({"score": 90, "feedback": "不错"})"}},
      {"white space around everything", " \n\u3000{\"a\": [1, {\"b\": null}]}\t\n", {Kind::ok, R"({"a": [1, {"b": null}]})"}},
      {"two objects make one unreadable span", two_objects,
       {Kind::upstream, "模型返回的 JSON 解析失败：" + std::string(R"({"a": 1} then {"b": 2})")}},
      {"plain prose", "我不知道。", {Kind::upstream, "模型未返回 JSON：我不知道。"}},
      {"only a fence", "```", {Kind::upstream, "模型未返回 JSON："}},
      {"closing brace before the opening one", "} oops {", {Kind::upstream, "模型未返回 JSON：} oops {"}},
      {"null content", nullptr, {Kind::upstream, "模型未返回 JSON："}},
      {"false content", false, {Kind::upstream, "模型未返回 JSON："}},
      {"zero content", 0, {Kind::upstream, "模型未返回 JSON："}},
      {"empty list content", Json::array(), {Kind::upstream, "模型未返回 JSON："}},
      {"empty object content", Json::object(), {Kind::upstream, "模型未返回 JSON："}},
      {"number content", 5, {Kind::upstream, "模型回答的 content 不是文本，而是 number"}},
      {"true content", true, {Kind::upstream, "模型回答的 content 不是文本，而是 boolean"}},
      {"list content", Json::array({1}), {Kind::upstream, "模型回答的 content 不是文本，而是 array"}},
      {"object content", Json{{"a", 1}}, {Kind::upstream, "模型回答的 content 不是文本，而是 object"}},
  };
  // Each row's content is wrapped in a complete chat reply, so a failure here comes from the
  // answer itself and not from the envelope around it.
  for (const auto& c : cases) {
    Outcome got = call_with(fake_llm::answer(c.content));
    EXPECT_EQ(got.kind, c.want.kind) << c.name << ": " << got.text;
    EXPECT_EQ(got.text, c.want.text) << c.name;
    // The rows leave the code out of their expected Outcome, so it is checked here, and only for
    // failures; a result has an empty code.
    if (got.kind == Kind::upstream) {
      EXPECT_EQ(got.code, "model_reply_unreadable") << c.name;
    }
  }
}

TEST(CallLlmJson, ExcerptsCountCodePoints) {
  // 400 Chinese characters of prose: the message carries the first 300.
  std::string prose = repeat("汉", 400);
  EXPECT_EQ(call_with(fake_llm::answer(prose)).text, "模型未返回 JSON：" + repeat("汉", 300));
  // The opening brace is the first of the 300 code points, which leaves room for 299 of the 400
  // characters. The text has both braces, so it passes the search and fails in the parser.
  std::string span = "{" + repeat("字", 400) + "}";
  EXPECT_EQ(call_with(fake_llm::answer(span)).text, "模型返回的 JSON 解析失败：{" + repeat("字", 299));
}

// Replies that are not a chat completion, in the service's own words.
TEST(CallLlmJson, UnreadableReplyTable) {
  // The page has 12 + 600 + 14 = 626 code points, so it is the row that shows the cut at 500; the
  // other bodies are shorter and are quoted whole.
  const std::string login_page = "<html><body>" + repeat("请登录网络", 120) + "</body></html>";
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"an HTML login page with status 200", login_page},
      {"empty choices", R"({"choices": []})"},
      {"choices not a list", R"({"choices": {"0": {}}})"},
      {"no message", R"({"choices": [{"text": "hi"}]})"},
      {"message not an object", R"({"choices": [{"message": "hi"}]})"},
      {"no content key", R"({"choices": [{"message": {"role": "assistant"}}]})"},
      {"a JSON list", R"([1, 2])"},
      {"empty body", ""},
  };
  for (const auto& c : cases) {
    // The status is 200 in every row, so the failure comes from reading the reply and not from the
    // status check.
    Outcome got = call_with(fake_llm::body(200, c.body));
    EXPECT_EQ(got.kind, Kind::upstream) << c.name;
    EXPECT_EQ(got.code, "model_reply_unreadable") << c.name;
    // The expected excerpt is built in the order call_llm_json uses: invalid bytes are replaced
    // first, and the code points are counted afterwards.
    std::string text = utf8_replace_invalid(c.body);
    EXPECT_EQ(got.text, "上游返回无法解析：" + std::string(cp_prefix(text, 500))) << c.name;
  }
  // Invalid UTF-8 in the reply is read with replacement characters, not refused.
  Outcome bad = call_with(fake_llm::body(200, "\xff\xfe not json"));
  EXPECT_EQ(bad.text, "上游返回无法解析：\uFFFD\uFFFD not json");
  // The bad byte is a separate literal because a raw string would keep \xff as four characters. It
  // sits inside the inner object's string, so both the reply and the answer still parse once it is
  // replaced.
  Outcome ok = call_with(fake_llm::body(200, R"({"choices": [{"message": {"content": "{\"k\": \")" "\xff" R"(\"}"}}]})"));
  EXPECT_EQ(ok.text, "{\"k\": \"\uFFFD\"}");
}

TEST(CallLlmJson, ErrorStatusTable) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  } cases[] = {
      {401, "invalid key", "上游错误 401: invalid key"},
      {404, "<h1>Not Found</h1>", "上游错误 404: <h1>Not Found</h1>"},
      {429, R"({"error": {"message": "Rate limit"}})", R"(上游错误 429: {"error": {"message": "Rate limit"}})"},
      {503, "", "上游错误 503: "},
      {500, "bad \xc3 byte", "上游错误 500: bad \uFFFD byte"},
      {301, "moved", "上游错误 301: moved"},  // redirects are not followed
      {500, repeat("错", 1300), "上游错误 500: " + repeat("错", 1200)},
  };
  // The message is the status, a colon and the start of the body. An empty body keeps the colon
  // and the space, and an error body in JSON is quoted as it is, not taken apart.
  for (const auto& c : cases) {
    Outcome got = call_with(fake_llm::body(c.status, c.body, "text/plain"));
    EXPECT_EQ(got.kind, Kind::upstream);
    EXPECT_EQ(got.text, c.message);
    EXPECT_EQ(got.code, "upstream_status");
    // The number is carried beside the text, so a caller can tell 401 from 429 without reading the
    // message.
    EXPECT_EQ(got.service_status, c.status);
  }
}

TEST(CallLlmJson, HugeErrorBodyIsCutWithoutReadingItAll) {
  fake_llm::FakeLlm llm;
  fake_llm::Reply r = fake_llm::body(500, "");
  r.framing = fake_llm::Framing::chunked;
  // Twenty chunks of 64 KiB make 1.25 MiB, far more than the 1200 characters that the message
  // quotes.
  r.segments.assign(20, {0, repeat("x", 64 * 1024)});  // and then never ends: reading it all would hang
  r.ending = fake_llm::Ending::hold;
  llm.push(std::move(r));
  Outcome got = call(llm.base_url());
  EXPECT_EQ(got.text, "上游错误 500: " + repeat("x", 1200));
}

TEST(CallLlmJson, ConnectionFailures) {
  // Nothing listens on a port the fake held a moment ago.
  int closed_port;
  {
    // The inner block ends the fake's life, so its port is closed again by the time the call is
    // made.
    fake_llm::FakeLlm gone;
    closed_port = gone.port();
  }
  Outcome refused = call("http://127.0.0.1:" + std::to_string(closed_port) + "/v1");
  EXPECT_EQ(refused.kind, Kind::upstream);
  EXPECT_TRUE(refused.text.starts_with("连接上游失败: ")) << refused.text;
  EXPECT_EQ(refused.code, "upstream_unreachable");
  // No reply arrived, so there is no status to carry and the field stays 0.
  EXPECT_EQ(refused.service_status, 0);

  // A scheme that is not served has the same message prefix as a refused connection; only the code
  // tells the two apart.
  Outcome ftp = call("ftp://127.0.0.1/v1");
  EXPECT_EQ(ftp.kind, Kind::upstream);
  EXPECT_TRUE(ftp.text.starts_with("连接上游失败: ")) << ftp.text;
  EXPECT_EQ(ftp.code, "base_url_invalid");

  // Not HTTP at all: the client gives up on the reply's first line.
  Outcome garbage = call_with(fake_llm::raw("hello there\r\n\r\n"));
  EXPECT_TRUE(garbage.text.starts_with("连接上游失败: ")) << garbage.text;
  EXPECT_EQ(garbage.code, "upstream_unreachable");
}

// Tells whether something listens on the loopback port, by connecting once and closing at once.
// The TLS test polls with it until its server is up.
bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port and address are both put in network byte order, as the socket interface requires.
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A service whose certificate no trusted root vouches for is refused.
TEST(CallLlmJson, HttpsRefusesAnUntrustedCertificate) {
  // A non-zero exit of the lookup means that the tool is absent, and then the test is skipped
  // instead of failed.
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
  namespace fs = std::filesystem;
  // The process id in the name keeps test processes running at the same time out of each other's
  // key files.
  fs::path dir = fs::temp_directory_path() / ("gateway-tls-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
  std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout " + key +
                          " -out " + cert + " >/dev/null 2>&1";
  // Without a key and a certificate the server could not start, so the test stops here, before a
  // child process exists.
  ASSERT_EQ(std::system(make_cert.c_str()), 0);
  int port;
  {
    fake_llm::FakeLlm probe;  // a port that was free a moment ago
    port = probe.port();
  }
  // The child becomes the TLS server. If the exec fails, _exit ends the child at once, so it
  // neither goes on with the tests nor runs the parent's exit handlers.
  pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::string accept = std::to_string(port);
    ::execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(), "-key", key.c_str(),
             "-www", "-quiet", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Waits up to 200 × 50 ms = 10 s for the server. A call made too early would be refused as a
  // connection and would say nothing about certificates.
  for (int i = 0; i < 200 && !accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Outcome got = call("https://127.0.0.1:" + std::to_string(port) + "/v1");
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  // The server has been stopped and reaped by now, so nothing uses the key files when they go.
  fs::remove_all(dir);
  EXPECT_EQ(got.kind, Kind::upstream);
  EXPECT_TRUE(got.text.starts_with("连接上游失败: ")) << got.text;
  // The prefix alone would also fit a refused connection; this word shows that the certificate was
  // the cause.
  EXPECT_NE(got.text.find("certificate"), std::string::npos) << got.text;
}

TEST(CallLlmJson, UrlWithoutSchemeFailsBeforeConnecting) {
  // The three bases are a bare host, a bare path and nothing at all. No fake is started for them,
  // as the call fails before it needs a peer.
  for (const char* base : {"127.0.0.1/v1", "/v1", ""}) {
    Outcome got = call(base);
    EXPECT_EQ(got.kind, Kind::upstream) << base;
    EXPECT_EQ(got.code, "base_url_invalid") << base;
    EXPECT_TRUE(got.text.starts_with("URL 缺少协议")) << got.text;
  }
}

// curl's description, without a prefix of ours: the reply broke off.
TEST(CallLlmJson, BrokenBodyFailsWithoutPrefix) {
  fake_llm::Reply cut = fake_llm::body(200, "");
  // These 25 bytes stand against a declared length of 500, so the end of the connection counts as
  // a cut and not as the end of the body.
  cut.segments = {{0, R"({"choices": [{"message": )"}};
  cut.headers.emplace_back("Content-Length", "500");  // promised, never sent
  cut.framing = fake_llm::Framing::close;
  cut.ending = fake_llm::Ending::cut;
  Outcome got = call_with(cut);
  EXPECT_EQ(got.kind, Kind::upstream);
  EXPECT_EQ(got.code, "upstream_cut");
  EXPECT_FALSE(got.text.empty());
  EXPECT_FALSE(got.text.starts_with("连接上游失败")) << got.text;

  // The same code is expected when the connection is reset instead of closed early. The last
  // segment is dropped so that the reset comes before the reply is complete.
  fake_llm::Reply reset = fake_llm::stream({"a", "b"});
  reset.headers = {{"Content-Type", "application/json"}};
  reset.ending = fake_llm::Ending::reset;
  reset.segments.pop_back();
  EXPECT_EQ(call_with(reset).code, "upstream_cut");
}

// The timeout is per wait for data: a slow but steady service is waited for, a silent
// one is given up on, before and after the status line.
TEST(OpenLlm, TimeoutCountsSilenceNotTheWholeExchange) {
  fake_llm::FakeLlm llm;
  // One request serves all three exchanges below; each open_llm call takes the next reply in the
  // queue.
  LlmRequest req = proxy_body(call(llm.base_url(), "k", "m", kMessages, nullptr), false);

  fake_llm::Reply steady = fake_llm::answer("{\"a\": 1}");
  std::string whole = steady.segments[0].bytes;
  steady.segments.clear();
  // A step of size / 8 + 1 gives at most eight pieces and is never 0, so the loop always ends.
  // Each gap of 150 ms is below the 0.5 s limit while their sum is above it, so a limit on the
  // whole exchange would fail here.
  for (std::size_t at = 0; at < whole.size(); at += whole.size() / 8 + 1)
    steady.segments.push_back({150, whole.substr(at, whole.size() / 8 + 1)});  // ~1.3 s in all
  llm.push(std::move(steady));
  EXPECT_EQ(open_llm(req, 0.5)->read_all(), whole);

  llm.push(fake_llm::silent());
  try {
    // No status line comes, so open_llm itself throws and there is no reply to read.
    open_llm(req, 0.3);
    ADD_FAILURE() << "a silent service must time out";
  } catch (const UpstreamError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("连接上游失败: timed out")) << e.what();
    EXPECT_EQ(e.code, ErrorCode::upstream_timeout);
  }

  fake_llm::Reply stall = fake_llm::body(200, "{\"choices\"");
  stall.framing = fake_llm::Framing::chunked;
  stall.ending = fake_llm::Ending::hold;
  llm.push(std::move(stall));
  // The status line and the first bytes do arrive, so opening succeeds and the timeout shows up
  // only in read_all.
  auto reply = open_llm(req, 0.3);
  try {
    reply->read_all();
    ADD_FAILURE() << "a stalled body must time out";
  } catch (const UpstreamError& e) {
    EXPECT_EQ(e.code, ErrorCode::upstream_timeout) << e.what();
  }
  // Dropping the reply closes the connection. Index 2 is the third exchange on this fake, after
  // the steady and the silent one.
  reply.reset();
  EXPECT_TRUE(llm.wait_peer_closed(2, 10));
}

TEST(OpenLlm, ErrorStatusIsNotRetried) {
  fake_llm::FakeLlm llm;
  llm.push(fake_llm::body(503, "busy"));
  EXPECT_THROW(call_llm_json(call(llm.base_url(), "k", "m", kMessages, nullptr)), UpstreamError);
  // A count of 1 shows that a 503 is passed on at once; a retry would have sent a second request.
  EXPECT_EQ(llm.request_count(), 1u);
}

}  // namespace
}  // namespace tessaro::gateway
