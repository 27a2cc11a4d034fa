// The streamed relay against the fake service, with the learner's end of the
// connection as a socket pair that the test reads from (or closes).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "common/errors.h"
#include "server/gateway/relay.h"
#include "tests/fake_llm/fake_llm.h"
#include "tests/support/http_client.h"

namespace tessaro::gateway {
namespace {

// The call of these settings, each as a request would give it.
ModelCall call(const Json& base, const Json& key, Json model, Json messages, Json temperature) {
  // The temperature goes before the messages in ModelCall, the reverse of the parameters here.
  return ModelCall{setting_text(base), setting_text(key), std::move(model), std::move(temperature), std::move(messages)};
}

using fake_llm::FakeLlm;

// The server's side of a learner's connection; the test holds the other end.
class PairConnection : public http::Connection {
 public:
  // Makes both ends at once, without a port or an accept step. The object owns the two descriptors
  // and closes them in its destructor.
  PairConnection() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    mine_ = fds[0];
    theirs_ = fds[1];
  }
  ~PairConnection() override {
    ::close(mine_);
    // client_close sets theirs_ to -1, so an end that the test has closed is not closed a second
    // time, when its number might belong to another descriptor.
    if (theirs_ >= 0) ::close(theirs_);
  }
  // No request is read through this connection: Learner hands the method and the path straight to
  // the handler.
  std::string read_some(std::size_t) override { return ""; }
  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
      // into an error return; without it SIGPIPE would end the test process.
      ssize_t n = ::send(mine_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool peer_gone() override {
    pollfd p{mine_, POLLIN | POLLRDHUP, 0};
    // A timeout of 0 makes this a glance, not a wait, so the relay can ask at any moment. Nothing
    // pending means that the peer is still there.
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) return true;
    char c;
    // Readable without a hang-up flag is either data or the end of the stream. Peeking tells them
    // apart, 0 bytes being the end, and leaves any data in place.
    return ::recv(mine_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
  int native_fd() override { return mine_; }

  // The learner's side.
  int client_fd() const { return theirs_; }
  // Touches only the learner's descriptor, so the test may call it while a relay on another thread
  // writes to mine_.
  void client_close() {
    ::close(theirs_);
    theirs_ = -1;
  }
  // Everything written so far (the server side is done writing).
  std::string client_read_all() {
    ::shutdown(mine_, SHUT_WR);
    // The shutdown above lets recv return 0 once the buffered bytes are read; without it the loop
    // would wait forever for more. Nothing can be written through mine_ afterwards.
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(theirs_, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  // Reads until `needle` has arrived; false when the stream ended first.
  bool client_read_until(std::string& got, const std::string& needle) {
    // `got` keeps what has been read, so a later call can go on from there.
    return tessaro::testing::recv_until(theirs_, got, needle);
  }

 private:
  int mine_ = -1, theirs_ = -1;
};

// conn is declared before handler because members are built in that order and the handler is given
// the connection. They are destroyed in reverse, so the connection outlives the handler.
struct Learner {
  PairConnection conn;
  http::Handler handler{conn, "POST", "/api/chat", {}, 8765};
};

const Json kMessages = Json::array({{{"role", "user"}, {"content", "讲讲系统"}}});

// The body after the response head.
std::string events_of(const std::string& out) { return out.substr(out.find("\r\n\r\n") + 4); }

std::string delta(const std::string& escaped) { return "data: {\"delta\": \"" + escaped + "\"}\n\n"; }
const std::string kDone = "data: [DONE]\n\n";

// Calls relay_stream and not stream_llm, because only its options let a test shorten the timeout.
StreamResult relay(Learner& l, FakeLlm& llm, double timeout = LLM_TIMEOUT_SECONDS, const Json* preamble = nullptr) {
  RelayOptions o;
  o.timeout_seconds = timeout;
  o.preamble = preamble;
  return relay_stream(l.handler, proxy_body(call(llm.base_url(), "k", "m", kMessages, nullptr), true), o);
}

TEST(StreamLlm, HeadPreambleDeltasAndEndMarker) {
  FakeLlm llm;
  // The last piece has a leading space and a character beyond U+FFFF, so both trimming and wrong
  // escaping would show.
  llm.push(fake_llm::stream({"系统", "思维是", " p.12 😀"}));
  Learner l;
  Json preamble = {{"session_id", "会话1"}};
  std::vector<std::string> tokens;
  std::vector<std::optional<std::string>> errors;
  StreamResult r = stream_llm(
      l.handler, call(llm.base_url(), "k", "m", kMessages, 0.5), [&](const std::string& t) { tokens.push_back(t); },
      &preamble, [&](const std::optional<std::string>& e) { errors.push_back(e); });

  std::string out = l.conn.client_read_all();
  // The + 4 keeps the blank line in the head, so the ends_with check below also proves that no
  // header follows the last one listed.
  std::string head = out.substr(0, out.find("\r\n\r\n") + 4);
  EXPECT_TRUE(head.starts_with("HTTP/1.0 200 OK\r\n")) << head;
  EXPECT_TRUE(head.ends_with("\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-cache\r\n"
                             "Connection: close\r\nAccess-Control-Allow-Origin: http://127.0.0.1:8765\r\n\r\n"))
      << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos);
  // The preamble goes out as plain UTF-8 while the deltas are escaped. 😀 is U+1F600 and needs the
  // surrogate pair d83d de00.
  EXPECT_EQ(events_of(out), "data: {\"session_id\": \"会话1\"}\n\n" + delta("\\u7cfb\\u7edf") +
                                delta("\\u601d\\u7ef4\\u662f") + delta(" p.12 \\ud83d\\ude00") + kDone);
  // The returned text and the tokens hold the unescaped pieces; escaping is applied only to the
  // events.
  EXPECT_EQ(r.text, "系统思维是 p.12 😀");
  EXPECT_FALSE(r.error);
  EXPECT_FALSE(r.client_left);
  EXPECT_EQ(tokens, (std::vector<std::string>{"系统", "思维是", " p.12 😀"}));
  // on_error is called once even when nothing went wrong, and the empty optional is how it reports
  // success.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_FALSE(errors[0]);
  // Looks at the request that the fake received, so it covers both the stream flag and the
  // temperature passed on from the call.
  EXPECT_NE(llm.requests()[0].body.find("\"stream\": true, \"temperature\": 0.5}"), std::string::npos);
}

// Service bodies that differ on the wire but carry the same answer, and bodies with
// nothing to relay.
TEST(StreamLlm, WireVariantsTable) {
  const std::string ab = delta("a") + delta("b");
  const std::string chunk_a = R"({"choices":[{"delta":{"content":"a"}}]})";
  const std::string chunk_b = R"({"choices":[{"delta":{"content":"b"}}]})";
  struct Case {
    const char* name;
    fake_llm::Reply reply;
    std::string events;
    std::string text;
  } cases[] = {
      {"CRLF and no blank after data:", fake_llm::stream({"a", "b"}, {.crlf = true, .no_space = true}), ab, "ab"},
      {"a line split across many writes",
       fake_llm::lines({"da", "ta: {\"choices\":[{\"delta\":{\"content\":\"\xe4", "\xb8\xad\"}}]}", "\r", "\n\n"}, 5),
       delta("\\u4e2d"), "中"},
      {"comments, event names and ids between events",
       fake_llm::lines({": keep-alive\n\n", "event: delta\nid: 1\ndata: " + chunk_a + "\n\n", "retry: 10\n",
                        "data: " + chunk_b + "\n\n"}),
       ab, "ab"},
      {"garbage and invalid UTF-8 lines are skipped",
       fake_llm::lines({"\xff\xfe\xfd\n", "data: {oops\n", "hello world\n", "data: " + chunk_a + "\n"}), delta("a"), "a"},
      {"last line without a line feed", fake_llm::lines({"data: " + chunk_a + "\n", "data: " + chunk_b}), ab, "ab"},
      {"only [DONE]", fake_llm::lines({"data: [DONE]\n\n"}), "", ""},
      {"a non-streamed answer", fake_llm::answer("hello"), "", ""},
      {"pieces after [DONE] still count",
       fake_llm::lines({"data: [DONE]\n\n", "data: " + chunk_a + "\n\n"}), delta("a"), "a"},
  };
  // A fresh fake and learner for each row keep the output of one row out of the next. The loop
  // takes the rows by non-const reference so that their replies can be moved.
  for (auto& c : cases) {
    FakeLlm llm;
    llm.push(std::move(c.reply));
    Learner l;
    StreamResult r = relay(l, llm);
    // One end marker is expected whether the service sent its own [DONE], none, or one before
    // further pieces: the relay writes the marker itself after its loop.
    EXPECT_EQ(events_of(l.conn.client_read_all()), c.events + kDone) << c.name;
    EXPECT_EQ(r.text, c.text) << c.name;
    // The message after << is evaluated only when the check fails, that is when error is set, so
    // the dereference is not reached on an empty optional.
    EXPECT_FALSE(r.error) << c.name << ": " << *r.error;
  }
}

// A stream that breaks off: what was relayed stays, then the error event, then the end.
TEST(StreamLlm, BrokenStreamsEndWithTheErrorEvent) {
  const std::string chunk_a = R"(data: {"choices":[{"delta":{"content":"a"}}]})";
  fake_llm::Reply reset = fake_llm::stream({"a"});
  // Keeps only the first two segments, so that the connection is reset before the reply has run
  // its course.
  reset.segments.resize(2);
  reset.ending = fake_llm::Ending::reset;
  struct Case {
    const char* name;
    fake_llm::Reply reply;
    const char* cause;  // a word of the description
  } cases[] = {
      {"cut mid-stream", fake_llm::stream({"a", "b"}, {.cut_after = 1}), "transfer closed"},
      {"reset mid-stream", reset, ""},
      {"delta null", fake_llm::lines({chunk_a + "\n", R"(data: {"choices":[{"delta":null}]})" "\n", chunk_a + "\n"}),
       "delta"},
      {"content a number", fake_llm::lines({chunk_a + "\n", R"(data: {"choices":[{"delta":{"content":3}}]})" "\n"}),
       "content"},
      {"broken chunk framing", fake_llm::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                             std::to_string(chunk_a.size() + 1) + "\r\n" + chunk_a + "\n\r\nzz\r\n"),
       ""},
  };
  for (auto& c : cases) {
    FakeLlm llm;
    llm.push(std::move(c.reply));
    Learner l;
    StreamResult r = relay(l, llm);
    std::string events = events_of(l.conn.client_read_all());
    // Stops the test when no error is set, as the lines below dereference it.
    ASSERT_TRUE(r.error) << c.name;
    EXPECT_TRUE(r.error->starts_with("上游在流式输出过程中中断：")) << *r.error;
    // An empty cause is found at position 0 of any text, so those rows check only the prefix and
    // not the description.
    EXPECT_NE(r.error->find(c.cause), std::string::npos) << c.name << ": " << *r.error;
    // In the "delta null" row a valid piece follows the faulty line; a text of just "a" shows that
    // the relay stopped at the fault.
    EXPECT_EQ(r.text, "a") << c.name;
    EXPECT_FALSE(r.client_left) << c.name;
    // The description is compared without escaping, which holds as long as it has no quote,
    // backslash or control character.
    EXPECT_EQ(events, delta("a") + "data: {\"error\": \"" + *r.error + "\"}\n\n" + kDone) << c.name;
  }
}

TEST(StreamLlm, DoneThenOpenBodyWaitsForTheEndOrTheTimeout) {
  FakeLlm llm;
  // The service sends [DONE] but keeps the body open. The relay does not stop at that marker, so
  // it reads on until the 0.4 s wait runs out and then reports an error, although both pieces have
  // arrived.
  llm.push(fake_llm::stream({"x", "y"}, {.hold_after_done = true}));
  Learner l;
  StreamResult r = relay(l, llm, 0.4);
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find("timed out"), std::string::npos) << *r.error;
  EXPECT_EQ(r.text, "xy");
  std::string events = events_of(l.conn.client_read_all());
  EXPECT_TRUE(events.starts_with(delta("x") + delta("y") + "data: {\"error\": \"上游在流式输出过程中中断："));
  EXPECT_TRUE(events.ends_with(kDone));
  // Shows that the relay let go of the service's connection while the fake was still holding it
  // open.
  EXPECT_TRUE(llm.wait_peer_closed(0, 10));
}

TEST(StreamLlm, FailureToOpenWritesNothing) {
  FakeLlm llm;
  llm.push(fake_llm::body(401, "invalid key", "text/plain"));
  Learner l;
  try {
    relay(l, llm);
    ADD_FAILURE() << "must throw";
  } catch (const UpstreamError& e) {
    EXPECT_STREQ(e.what(), "上游错误 401: invalid key");
  }
  // open_llm throws before begin_stream is reached, so the handler is untouched and a caller can
  // still send an ordinary error response.
  EXPECT_FALSE(l.handler.started());
  EXPECT_EQ(l.conn.client_read_all(), "");
}

// A learner who leaves frees the thread at once, whether the service is sending
// slowly, sitting silent after some pieces, or has not answered at all.
TEST(StreamLlm, ClientLeavingStopsTheRelayAndClosesTheService) {
  struct Case {
    const char* name;
    fake_llm::Reply reply;
    bool head_expected;
  } cases[] = {
      {"slow pieces", fake_llm::stream({"a", "b", "c", "d", "e", "f", "g", "h"}, {.delay_ms = 300}), true},
      {"silent after a piece", fake_llm::lines({R"(data: {"choices":[{"delta":{"content":"a"}}]})" "\n\n"}, 0,
                                               fake_llm::Ending::hold),
       true},
      {"no answer at all", fake_llm::silent(), false},
  };
  for (auto& c : cases) {
    FakeLlm llm;
    llm.push(std::move(c.reply));
    Learner l;
    // The relay runs on its own thread, as it blocks while the test plays the learner. `running`
    // is declared after l and llm and so is destroyed first; its destructor waits for the thread,
    // which keeps the captured references valid even when an ASSERT leaves early.
    auto running = std::async(std::launch::async, [&]() -> std::optional<StreamResult> {
      try {
        return relay(l, llm);
      } catch (const ClientGone&) {
        // An empty optional stands for a learner who was gone before the head could be written.
        return std::nullopt;
      }
    });
    // Waits for proof that the relay has reached the state under test: here the first piece has
    // come through to the learner.
    if (c.head_expected) {
      std::string got;
      ASSERT_TRUE(l.conn.client_read_until(got, delta("a"))) << c.name;
    } else {
      // With no output to wait for, the request's arrival at the fake shows that the relay is now
      // waiting for an answer.
      ASSERT_TRUE(llm.wait_request(0, 10));
    }
    l.conn.client_close();
    // Far below the service's 2.4 s of remaining pieces and the 240 s timeout.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;
    std::optional<StreamResult> r = running.get();
    // Once the head is out, leaving gives a normal result; before it, ClientGone.
    EXPECT_EQ(r.has_value(), c.head_expected) << c.name;
    if (r) {
      // Only the first character is compared, because further slow pieces may be taken in before
      // the departure is noticed.
      EXPECT_EQ(r->text.substr(0, 1), "a");
      // Leaving is not a fault of the service: client_left is set and error stays empty.
      EXPECT_FALSE(r->error) << *r->error;
      EXPECT_TRUE(r->client_left) << c.name;
    }
    EXPECT_TRUE(llm.wait_peer_closed(0, 10)) << c.name;
  }
}

TEST(StreamLlm, ClientGoneBeforeTheHead) {
  FakeLlm llm;
  llm.push(fake_llm::stream({"a"}));
  Learner l;
  // The learner is gone before the relay starts. Whether the watch notices this during opening or
  // the head cannot be written, the outcome is the same exception.
  l.conn.client_close();
  EXPECT_THROW(relay(l, llm), ClientGone);
}

}  // namespace
}  // namespace tessaro::gateway
