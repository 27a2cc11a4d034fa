/*
 * Runs a Handler against a BufferConnection, which is given the body bytes up front and collects
 * the response in `written`, so reading and answering are checked without a server. make()
 * supplies the fixed method and port; the tests choose target, headers and body. The last test
 * builds no Handler and checks the error table against the reason texts.
 */
#include "server/http/handler.h"

#include <gtest/gtest.h>

#include "common/error_codes.h"
#include "tests/support/buffer_connection.h"

namespace tessaro::http {
namespace {

Handler make(BufferConnection& c, const std::string& target, std::vector<std::pair<std::string, std::string>> h = {}) {
  return Handler(c, "POST", target, std::move(h), 8123);
}

// Lengths count bytes: 512 opening and 512 closing brackets make 1024, and the GBK row is 11
// because its one character takes two bytes.
TEST(Handler, ReadJsonCases) {
  struct Case {
    std::string body;
    std::string length;  // "" = no header
    std::string expect;  // dumped value, or "ERR"
  } cases[] = {
      {"", "", "{}"},
      {std::string(512, '[') + std::string(512, ']'), "1024", std::string(512, '[') + std::string(512, ']')},
      {std::string(513, '[') + std::string(513, ']'), "1026", "ERR"},  // deeper than kMaxInputDepth
      {"{\"a\": 1}", "8", "{\"a\":1}"},
      {"[1,2]", "5", "[1,2]"},                       // any JSON value
      {"{\"a\": 1}extra", "8", "{\"a\":1}"},          // read only Content-Length bytes
      {"{\"a\"", "100", "ERR"},                      // short body used as far as it came: not JSON
      {"{\"k\": \"\xD6\xD0\"}", "11", "{\"k\":\"中\"}"},  // GBK
      {"nope", "4", "ERR"},
      {"{}", "abc", "ERR"},
      {"{}", "-5", "{}"},                            // non-positive length reads nothing
  };
  for (const auto& c : cases) {
    BufferConnection conn(c.body);
    std::vector<std::pair<std::string, std::string>> headers;
    // An empty length leaves the header out, which differs from sending it with an empty value.
    if (!c.length.empty()) headers.emplace_back("content-length", c.length);
    Handler h = make(conn, "/api/x", headers);
    BodyJson b = h._read_json();
    if (c.expect == "ERR") {
      ASSERT_TRUE(b.is_error()) << c.body;
      EXPECT_EQ(b.error->rfind("bad request: ", 0), 0u);
    } else {
      ASSERT_FALSE(b.is_error()) << *b.error;
      EXPECT_EQ(b.value.dump(), c.expect);
    }
  }
}

TEST(Handler, QueryStringRules) {
  BufferConnection conn;
  Handler h = make(conn, "/api/sessions?course_id=a%20b&x=&y&course_id=second&n=1+2&bad=%FF");
  auto qs = h._qs();
  EXPECT_EQ(qs["course_id"], "a b");  // first wins
  // count() tells a missing key from an empty value: `x=` and a bare `y` are both dropped.
  EXPECT_EQ(qs.count("x"), 0u);
  EXPECT_EQ(qs.count("y"), 0u);
  EXPECT_EQ(qs["n"], "1 2");
  // The byte FF cannot occur in UTF-8, so it decodes to U+FFFD, written EF BF BD.
  EXPECT_EQ(qs["bad"], "\xEF\xBF\xBD");
  EXPECT_EQ(h.path(), "/api/sessions");
}

TEST(Handler, SendWritesHeadersInOrder) {
  BufferConnection conn;
  Handler h = make(conn, "/");
  h._send_json(200, Json{{"msg", "中文"}});
  const std::string& w = conn.written;
  EXPECT_EQ(w.rfind("HTTP/1.0 200 OK\r\nServer: ", 0), 0u);
  auto pos = [&](const char* s) { return w.find(s); };
  EXPECT_LT(pos("\r\nServer: "), pos("\r\nDate: "));
  EXPECT_LT(pos("\r\nDate: "), pos("\r\nContent-Type: application/json; charset=utf-8\r\n"));
  // Bytes again, not characters: the two Chinese characters take 6 and the rest of the body 11,
  // which makes 17.
  EXPECT_LT(pos("Content-Type"), pos("\r\nContent-Length: 17\r\n"));
  EXPECT_LT(pos("Content-Length"), pos("\r\nAccess-Control-Allow-Origin: http://127.0.0.1:8123\r\n\r\n"));
  EXPECT_EQ(w.substr(w.size() - 17), "{\"msg\": \"中文\"}");
}

// Every status an error can carry has its own reason text in the status line.
TEST(Handler, EveryErrorStatusHasAReasonPhrase) {
  for (const ErrorCodeInfo& info : error_codes())
    EXPECT_NE(reason_phrase(info.status), "Unknown") << info.name << " " << info.status;
}

}  // namespace
}  // namespace tessaro::http
