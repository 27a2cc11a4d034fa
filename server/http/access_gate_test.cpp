/*
 * Runs admit on single requests held in memory and checks both its result and the bytes it wrote.
 * run builds the connection and the Handler and gives the two back as an Outcome. The tests cover
 * a table of requests with and without a valid token, the page address that sets the cookie, and
 * the check switched off.
 */
#include "server/http/access_gate.h"

#include <gtest/gtest.h>

#include "tests/support/buffer_connection.h"

namespace tessaro::http {
namespace {

// It starts with 'a' and ends with 'G', so substr(1) + "H" in the table is a wrong token of the
// same length, while substr(0, 20) is a shorter one.
const std::string kToken = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG";

struct Outcome {
  bool through;
  std::string written;
};

// The port is fixed at 8123, which is why the expected cookie name is tessaro_token_8123. The
// connection is declared before the Handler because the Handler keeps a reference to it.
Outcome run(const std::string& method, const std::string& target, Headers headers, const std::string& token = kToken) {
  BufferConnection c;
  Handler h(c, method, target, std::move(headers), 8123);
  bool through = admit(h, token);
  return {through, c.written};
}

// With nothing written, find gives npos and the result is "", so a missing answer fails the
// comparison instead of throwing.
std::string status_line(const std::string& written) { return written.substr(0, written.find("\r\n")); }

// Each row is one request, with `what` naming it in a failure message. None of the refused rows is
// a GET of the page with a token parameter, so the JSON form of the 401 is expected for them all.
TEST(AccessGate, WhoGetsThrough) {
  struct Case {
    const char* what;
    std::string method, target;
    Headers headers;
    bool through;
  } cases[] = {
      {"the page", "GET", "/", {}, true},
      {"the page by name", "GET", "/index.html?x=1", {}, true},
      {"the page's code", "GET", "/static/js/app.js", {}, true},
      {"an endpoint without token", "GET", "/api/version", {}, false},
      {"a doubled slash reaches the same endpoint", "GET", "//api/courses", {}, false},
      {"POST outside /api/", "POST", "/upload", {}, false},
      {"a preflight", "OPTIONS", "/api/courses", {}, false},
      {"a POST to the page", "POST", "/", {}, false},
      {"the cookie", "GET", "/api/courses", {{"Cookie", "a=b; tessaro_token_8123=" + kToken + "; c=d"}}, true},
      {"two Cookie headers", "GET", "/api/courses", {{"Cookie", "a=b"}, {"cookie", "tessaro_token_8123=" + kToken}}, true},
      {"another port's cookie", "GET", "/api/courses", {{"Cookie", "tessaro_token_8124=" + kToken}}, false},
      {"a cookie named like ours", "GET", "/api/courses", {{"Cookie", "xtessaro_token_8123=" + kToken}}, false},
      {"Bearer", "DELETE", "/api/courses/x", {{"Authorization", "Bearer " + kToken}}, true},
      {"bearer in lower case", "GET", "/api/courses", {{"authorization", "bearer  " + kToken}}, true},
      {"Basic", "GET", "/api/courses", {{"Authorization", "Basic " + kToken}}, false},
      {"Bearer without a space", "GET", "/api/courses", {{"Authorization", "Bearer" + kToken}}, false},
      {"the header", "POST", "/api/courses", {{"X-Tessaro-Token", kToken}}, true},
      {"a wrong header", "POST", "/api/courses", {{"X-Tessaro-Token", kToken.substr(1) + "H"}}, false},
      {"a prefix of the token", "POST", "/api/courses", {{"X-Tessaro-Token", kToken.substr(0, 20)}}, false},
      {"a wrong and a right form", "GET", "/api/courses",
       {{"X-Tessaro-Token", "nope"}, {"Authorization", "Bearer " + kToken}}, true},
      {"the token in the query of an endpoint", "GET", "/api/courses?token=" + kToken, {}, false},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.method, c.target, c.headers);
    EXPECT_EQ(o.through, c.through) << c.what;
    if (o.through) {
      // A request let through must leave the connection untouched, since its endpoint has still to
      // write the answer.
      EXPECT_EQ(o.written, "") << c.what;
    } else {
      EXPECT_EQ(status_line(o.written), "HTTP/1.0 401 Unauthorized") << c.what;
      // The text runs up to the blank line, so it also checks that these two headers come last and
      // in this order.
      EXPECT_NE(o.written.find("\r\nWWW-Authenticate: Bearer\r\nX-Tessaro-Error: token_required\r\n\r\n"),
                std::string::npos)
          << c.what;
      EXPECT_NE(o.written.find(R"({"error": "需要访问令牌：请从 Veltora 窗口打开，或使用启动时显示的地址"})"),
                std::string::npos)
          << c.what;
    }
  }
}

TEST(AccessGate, TheAddressWithTheTokenSetsTheCookie) {
  Outcome right = run("GET", "/?token=" + kToken, {});
  // Even the right token gives false here, because the 303 has already answered the request.
  EXPECT_FALSE(right.through);
  EXPECT_EQ(status_line(right.written), "HTTP/1.0 303 See Other");
  EXPECT_NE(right.written.find("\r\nLocation: /\r\n"), std::string::npos);
  EXPECT_NE(right.written.find("\r\nSet-Cookie: tessaro_token_8123=" + kToken + "; HttpOnly; SameSite=Strict; Path=/\r\n"),
            std::string::npos);

  // In turn: a wrong value, an empty one, a parameter without '=' behind another one, and the
  // right token with one character too many. All count as an offered token and are refused,
  // although the same paths without the parameter are let through.
  for (const std::string& target : std::vector<std::string>{"/?token=wrong", "/?token=", "/index.html?a=1&token", "/?token=" + kToken + "x"}) {
    Outcome wrong = run("GET", target, {});
    EXPECT_FALSE(wrong.through) << target;
    EXPECT_EQ(status_line(wrong.written), "HTTP/1.0 401 Unauthorized") << target;
    EXPECT_NE(wrong.written.find("\r\nX-Tessaro-Error: token_required\r\n"), std::string::npos) << target;
    EXPECT_NE(wrong.written.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << target;
    // A refused token must not leave a cookie behind.
    EXPECT_EQ(wrong.written.find("Set-Cookie"), std::string::npos) << target;
  }
}

TEST(AccessGate, NoTokenLetsEverythingThrough) {
  EXPECT_TRUE(run("GET", "/api/courses", {}, "").through);
  // With a token set this address would get the 401 page; the empty token has to be noticed before
  // the query is looked at.
  EXPECT_TRUE(run("GET", "/?token=x", {}, "").through);
}

}  // namespace
}  // namespace tessaro::http
