// The HTTP front of the built server, spoken to over a real socket.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace tessaro::testing {
namespace {

class HttpFront : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ServerProcess(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static int port() { return server_->port(); }
  static HttpReply raw(const std::string& request_line, const std::string& extra = "") {
    return http_raw(port(),
                    request_line + "\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n" + token_line() + extra + "\r\n");
  }
  static ServerProcess* server_;
};
ServerProcess* HttpFront::server_ = nullptr;

TEST_F(HttpFront, VersionAnswerFormAndHeaderOrder) {
  HttpReply r = http_get(port(), "/api/version/");
  EXPECT_EQ(r.status_line, "HTTP/1.0 200 OK");
  ASSERT_EQ(r.headers.size(), 5u);
  const char* order[] = {"Server", "Date", "Content-Type", "Content-Length", "Access-Control-Allow-Origin"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(r.headers[i].first, order[i]);
  EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), "http://127.0.0.1:" + std::to_string(port()));
  EXPECT_EQ(std::stoul(*r.header("Content-Length")), r.body.size());
  EXPECT_EQ(r.body.rfind(R"({"name": "Veltora", "version": "0.1.0", "copyright": ")", 0), 0u);
  Json v = r.json();
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "version", "copyright", "author"}));
}

TEST_F(HttpFront, ForeignHostOrOriginIsRefused) {
  std::string p = std::to_string(port());
  struct Case {
    std::string headers;
    int status;
  } cases[] = {
      {"Host: 127.0.0.1:" + p + "\r\n", 200},
      {"Host: localhost:" + p + "\r\n", 200},
      {"Host: localhost:" + p + "\r\nOrigin: http://localhost:" + p + "\r\n", 200},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p + "\r\n", 200},
      {"Host: evil.example:" + p + "\r\n", 403},                             // DNS rebinding
      {"Host: 127.0.0.1\r\n", 403},
      {"", 403},                                                             // no Host at all
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://evil.example\r\n", 403},  // cross-site
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: null\r\n", 403},
  };
  for (const auto& c : cases) {
    HttpReply r = http_raw(port(), "GET /api/version HTTP/1.1\r\n" + c.headers + token_line() + "\r\n");
    EXPECT_EQ(r.status, c.status) << c.headers;
    if (c.status == 403) {
      EXPECT_EQ(r.body, R"({"error": "forbidden"})");
    }
  }
}

TEST_F(HttpFront, DuplicatedHostOrOriginIsRefused) {
  const std::string own = "127.0.0.1:" + std::to_string(port());
  const std::string evil = "evil.example:" + std::to_string(port());
  const std::string own_origin = "http://" + own;
  const std::string cases[] = {
      "Host: " + own + "\r\nHost: " + evil + "\r\n",
      "Host: " + evil + "\r\nHost: " + own + "\r\n",
      "host: " + own + "\r\nHOST: " + own + "\r\n",  // the same value twice still counts
      "Host: " + own + "\r\nOrigin: " + own_origin + "\r\nOrigin: http://evil.example\r\n",
      "Host: " + own + "\r\nOrigin: http://evil.example\r\norigin: " + own_origin + "\r\n",
      "Origin: " + own_origin + "\r\nHost: " + own + "\r\nORIGIN: " + own_origin + "\r\n",
  };
  for (const auto& headers : cases) {
    HttpReply r = http_raw(port(), "GET /api/version HTTP/1.1\r\n" + headers + token_line() + "\r\n");
    EXPECT_EQ(r.status_line, "HTTP/1.0 400 Bad Request") << headers;
    EXPECT_EQ(r.body, R"({"error": "duplicate Host or Origin header"})") << headers;
    std::vector<std::string> names;
    for (const auto& h : r.headers) names.push_back(h.first);
    EXPECT_EQ(names, (std::vector<std::string>{"Server", "Date", "Content-Type", "Content-Length",
                                               "Access-Control-Allow-Origin", "X-Tessaro-Error"}))
        << headers;
    EXPECT_EQ(r.headers.back().second, "bad_request") << headers;
  }
  // One Host, whatever the case of its name, still passes.
  EXPECT_EQ(http_raw(port(), "GET /api/version HTTP/1.1\r\nhost: " + own + "\r\n" + token_line() + "\r\n").status, 200);
  EXPECT_EQ(http_raw(port(), "GET /api/version HTTP/1.1\r\nHOST: " + own + "\r\norigin: " + own_origin + "\r\n" +
                                 token_line() + "\r\n")
                .status,
            200);
}

TEST_F(HttpFront, StaticFilesAndTraversal) {
  HttpReply root = http_get(port(), "/");
  HttpReply index = http_get(port(), "/index.html");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(*root.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(root.body, index.body);
  struct Case {
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"/static/../server", 403, R"({"error": "forbidden"})"},
      {"/static/", 403, R"({"error": "forbidden"})"},
      {"/static//etc/passwd", 403, R"({"error": "forbidden"})"},
      {"/static/%2e%2e/x", 404, R"({"error": "not found"})"},  // not percent-decoded: a plain missing name
      {"/static/no-such-file.js?v=2", 404, R"({"error": "not found"})"},
      {"/favicon.ico", 404, R"({"error": "no such endpoint: /favicon.ico"})"},
  };
  for (const auto& c : cases) {
    HttpReply r = raw(std::string("GET ") + c.target + " HTTP/1.0");
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

TEST_F(HttpFront, MethodsAndMalformedRequests) {
  HttpReply opt = raw("OPTIONS /anything HTTP/1.1");
  EXPECT_EQ(opt.status_line, "HTTP/1.0 204 No Content");
  EXPECT_EQ(*opt.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS, DELETE");
  EXPECT_EQ(*opt.header("Access-Control-Allow-Headers"), "Content-Type");
  EXPECT_FALSE(opt.header("Content-Length"));
  EXPECT_TRUE(opt.body.empty());
  EXPECT_EQ(raw("HEAD / HTTP/1.1").status, 501);
  EXPECT_EQ(raw("PUT /api/courses HTTP/1.1", "Content-Length: 0\r\n").status, 501);
  HttpReply up = raw("POST /upload HTTP/1.1", "Content-Length: 2\r\n\r\n{}");
  EXPECT_EQ(up.status, 404);
  EXPECT_EQ(up.body, R"({"error": "no such endpoint"})");
  EXPECT_EQ(raw("POST /api/nothing HTTP/1.1", "Content-Length: 0\r\n").body,
            R"({"error": "no such endpoint: /api/nothing"})");
  EXPECT_EQ(raw("GET / HTTP/1.1", "X-Big: " + std::string(70000, 'a') + "\r\n").status, 431);
  EXPECT_EQ(raw("POST /api/courses HTTP/1.1", "Content-Length: 2000000000\r\n").status, 413);
  // Connections keep being served after all of that.
  EXPECT_EQ(http_get(port(), "/api/version").status, 200);
}

// The endpoint answers without reading the body, which arrives only after the answer: the
// server reads it away instead of resetting the connection, since a reset makes the
// client's stack drop whatever of the answer it has not read yet.
TEST_F(HttpFront, BodyArrivingAfterTheAnswerIsReadNotReset) {
  const int fd = tcp_connect(port());
  const std::string head =
      "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n" + token_line() +
      "Content-Length: 6\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::string got;
  ASSERT_TRUE(recv_until(fd, got, R"({"error": "no such endpoint"})"));
  // A closed socket answers the first piece with a reset, which fails the second send.
  for (const char* piece : {"abc", "def"})
    EXPECT_EQ(::send(fd, piece, 3, MSG_NOSIGNAL), 3) << std::strerror(errno);
  ::close(fd);
}

// A body that trickles in (a byte a second, well within the idle time between bytes)
// falls below the least rate once the grace has passed, and the connection is ended
// then rather than when the body is complete.
TEST_F(HttpFront, ATricklingBodyIsEndedAfterTheGrace) {
  OpenConnection c(port());
  const std::string whole =
      request_text(port(), "POST", "/api/courses", std::string(100000, ' '), {{"Content-Type", "application/json"}});
  c.send(whole.substr(0, whole.size() - 100000));  // the head alone
  const auto t0 = std::chrono::steady_clock::now();
  bool closed = false;
  for (int i = 0; i < 40 && !closed; ++i) {
    try {
      c.send("{");
    } catch (const std::exception&) {
      closed = true;  // reset: the server has closed its end
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    closed = c.closed_by_server();
  }
  EXPECT_TRUE(closed);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("a trickling body was ended after %.1f s\n", waited);
}

// A bundle import alone may announce a body over the usual 1 GiB, up to 8 GiB: its
// books come with it.
TEST_F(HttpFront, OnlyAnImportMayAnnounceABodyOverAGibibyte) {
  EXPECT_EQ(raw("POST /api/courses/import HTTP/1.1", "Content-Length: 8589934593\r\n").status, 413);
  EXPECT_EQ(raw("POST /api/courses/import/x HTTP/1.1", "Content-Length: 2000000000\r\n").status, 413);
  // Announced 2 GB but only "{}" sent: the body is used as far as it came.
  const int fd = tcp_connect(port());
  const std::string request = "POST /api/courses/import HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                              "\r\n" + token_line() + "Content-Length: 2000000000\r\n\r\n{}";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  ::shutdown(fd, SHUT_WR);
  std::string got;
  EXPECT_TRUE(recv_until(fd, got, R"({"error": "压缩包数据为空"})")) << got;
  EXPECT_EQ(got.rfind("HTTP/1.0 400 ", 0), 0u) << got;
  ::close(fd);
}

TEST_F(HttpFront, ManyConcurrentConnections) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 32; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 10; ++k) ok += http_get(port(), "/api/version").status == 200;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 320);
}

int threads_of(int pid) {
  int n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; it != end;
       it.increment(ec))
    ++n;
  return n;
}

// Connections all open before any sends its request: each holds a thread of its own at
// the same moment, all are answered, and later bursts reuse the threads the first started.
TEST_F(HttpFront, ConnectionsAtOnceAreAllAnsweredOnReusedThreads) {
  constexpr int kAtOnce = 200;
  const std::string body = http_get(port(), "/api/version").body;
  int most_threads = 0;
  auto burst = [&] {
    std::vector<OpenConnection> conns;
    for (int i = 0; i < kAtOnce; ++i) conns.emplace_back(port());
    // Every connection waiting for its head on a thread, with one more waiting in accept.
    EXPECT_TRUE(wait_for([&] { return (most_threads = threads_of(server_->pid())) > kAtOnce; }, 10))
        << most_threads << " threads";
    for (auto& c : conns) c.send(request_text(port(), "GET", "/api/version"));
    int ok = 0;
    for (auto& c : conns) {
      const std::string& reply = c.read_to_close();
      ok += reply.starts_with("HTTP/1.0 200 OK\r\n") && reply.ends_with("\r\n\r\n" + body);
    }
    return ok;
  };
  ASSERT_EQ(burst(), kAtOnce);
  const int after_first = most_threads;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(burst(), kAtOnce);
  // A thread still closing its last connection when the next burst arrives is replaced.
  EXPECT_LE(threads_of(server_->pid()), after_first + kAtOnce / 10);
}

}  // namespace
}  // namespace tessaro::testing
