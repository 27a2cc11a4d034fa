// The access token, spoken to over a real socket: no route of the table answers another
// local program that lacks this start's token, in any form it may try.
#include <gtest/gtest.h>

#include <regex>

#include "server/api_table.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace tessaro::testing {
namespace {

// Starts real servers and sends them hand-written HTTP requests to check who gets past the access
// token. bare_request builds requests that carry no token beyond what the caller puts in, so each
// test controls what the server sees, while banner_token picks up the token a server chose for
// itself. The first test walks the route table, turning patterns into paths with concrete_path,
// and expects the same refusal everywhere. The later ones cover the exchange of the banner's
// address for a cookie, refusal before the body arrives, switching the check off, and a start
// stopped by a malformed token.
const std::string kRefusal = R"({"error": "需要访问令牌：请从 Veltora 窗口打开，或使用启动时显示的地址"})";

// A path the row takes: every "{id}" a word, a final "..." one more segment.
std::string concrete_path(const std::string& pattern) {
  // This has to run before the general replacement, which would otherwise turn "{n}.png" into
  // "x1.png" instead of the numbered "1.png". A pattern such as "/a/{id}/{n}.png" becomes
  // "/a/x1/1.png", and "/a/{id}/..." becomes "/a/x1/more".
  std::string path = std::regex_replace(pattern, std::regex(R"(\{[a-z_]+\}\.png)"), "1.png");
  path = std::regex_replace(path, std::regex(R"(\{[a-z_]+\})"), "x1");
  return std::regex_replace(path, std::regex(R"(/\.\.\.$)"), "/more");
}

// The token a server that chose its own printed in its banner.
std::string banner_token(ServerProcess& server) {
  std::smatch m;
  std::string out;
  // The match holds iterators into the text searched, so each poll stores the output in `out`,
  // which outlives the match. The newline in the pattern keeps a half-printed line from being
  // taken. If nothing matches within 10 seconds, the match is empty and so is the result.
  wait_for([&] { return std::regex_search(out = server.stdout_text(), m, std::regex(R"(/\?token=([A-Za-z0-9_-]{43})\n)")); },
           10);
  return m.size() > 1 ? m[1].str() : "";
}

// A server of its own data directory, with `token` in TESSARO_TOKEN ("" lets it choose).
ServerOptions with_token(const std::string& token, std::filesystem::path data_dir = {}) {
  ServerOptions o;
  o.env["TESSARO_TOKEN"] = token;
  o.data_dir = std::move(data_dir);
  return o;
}

// `extra` is pasted between two header lines, so it must be empty or consist of whole lines, each
// ending in \r\n. A POST carries "{}" with Content-Length 2; other methods announce 0 and send no
// body.
std::string bare_request(int port, const std::string& method, const std::string& target, const std::string& extra) {
  const std::string body = method == "POST" ? "{}" : "";
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(AccessToken, EveryRouteRefusesEveryFormWithoutThisStartsToken) {
  const std::string own_port_data = make_temp_dir("tessaro-token");
  std::string earlier;
  {
    // The scope ends the first server before the second starts on the same data directory. Its
    // token is then a real one that has expired, not just an invented string.
    ServerProcess first(with_token("", own_port_data));
    earlier = banner_token(first);
    ASSERT_EQ(earlier.size(), 43u) << first.stdout_text();
  }
  ServerProcess server(with_token(kTestToken, own_port_data));
  const int port = server.port();
  const std::string p = std::to_string(port);
  // Taken before the refused requests and compared again after them: a POST or DELETE that
  // answered 401 but still changed one of these lists would show up.
  const std::string before = http_get(port, "/api/courses").body + http_get(port, "/api/model-configs").body;

  const std::string right = kTestToken;
  // Some forms have a wrong value, others the right token in a place or shape that must not count.
  // Cookies are shared between the ports of a host, so the cookie's name includes the port, and
  // the right token under the name for port + 1 is still refused.
  const std::vector<std::pair<const char*, std::string>> forms = {
      {"no token", ""},
      {"a wrong header", "X-Tessaro-Token: " + std::string(43, 'A') + "\r\n"},
      {"a wrong Bearer", "Authorization: Bearer " + std::string(43, 'A') + "\r\n"},
      {"another port's cookie", "Cookie: tessaro_token_" + std::to_string(port + 1) + "=" + right + "\r\n"},
      {"a wrong cookie", "Cookie: tessaro_token_" + p + "=" + earlier + "\r\n"},
      {"malformed: the token with more after it", "X-Tessaro-Token: " + right + ";x\r\n"},
      {"malformed: Bearer without a token", "Authorization: Bearer\r\n"},
      {"malformed: another scheme", "Authorization: Token " + right + "\r\n"},
      {"the token of an earlier start", "X-Tessaro-Token: " + earlier + "\r\n"},
  };
  // The table is built in this process only to read each route's method and pattern; the requests
  // themselves go to the server started above.
  const store::Store nowhere("/nonexistent/tutor.db");
  const std::unique_ptr<app::Services> services = app::make_services();
  const auto table = app::api_table(nowhere, *services);
  int asked = 0;
  for (const http::Route& route : table) {
    // The ids in the path need not exist, since the refusal has to come before any lookup: a 404
    // here would fail the test.
    const std::string path = concrete_path(route.pattern);
    for (const auto& [what, extra] : forms) {
      HttpReply r = http_raw(port, bare_request(port, route.method, path, extra));
      ++asked;
      EXPECT_EQ(r.status, 401) << route.method << " " << path << ", " << what;
      EXPECT_EQ(r.body, kRefusal) << route.method << " " << path << ", " << what;
      EXPECT_EQ(r.header("WWW-Authenticate").value_or(""), "Bearer") << route.method << " " << path;
    }
    // Nor does the token in an endpoint's query.
    EXPECT_EQ(http_raw(port, bare_request(port, route.method, path + "?token=" + right, "")).status, 401) << path;
  }
  // Guards against a table that is empty or has shrunk, with which the loop would pass having
  // checked little. At nine forms a route, 33 routes give 297 and 34 give 306, so at least 34 are
  // needed.
  EXPECT_GT(asked, 300);
  EXPECT_EQ(http_get(port, "/api/courses").body + http_get(port, "/api/model-configs").body, before);
  std::error_code ec;
  std::filesystem::remove_all(own_port_data, ec);
}

TEST(AccessToken, TheBannersAddressSetsTheCookieThatOpensTheApi) {
  ServerProcess server(with_token(""));
  const int port = server.port();
  const std::string token = banner_token(server);
  ASSERT_EQ(token.size(), 43u) << server.stdout_text();

  // Follows what a browser does with the printed address: the token in the query is traded for a
  // cookie, and the redirect to "/" leads to an address without the token.
  HttpReply exchange = http_raw(port, bare_request(port, "GET", "/?token=" + token, ""));
  EXPECT_EQ(exchange.status, 303);
  EXPECT_EQ(exchange.header("Location").value_or(""), "/");
  const std::string cookie = exchange.header("Set-Cookie").value_or("");
  EXPECT_EQ(cookie, "tessaro_token_" + std::to_string(port) + "=" + token + "; HttpOnly; SameSite=Strict; Path=/");

  // A client sends back only the name and value, so the attributes from the first ";" on are cut
  // off.
  const std::string sent_back = cookie.substr(0, cookie.find(';'));
  for (const std::string& form :
       {"Cookie: " + sent_back + "\r\n", "Authorization: Bearer " + token + "\r\n", "X-Tessaro-Token: " + token + "\r\n"})
    EXPECT_EQ(http_raw(port, bare_request(port, "GET", "/api/courses", form)).status, 200) << form;

  // The value has the length of a real token, so it is refused for what it says rather than for
  // its size. On the page's address the refusal is HTML, not the JSON of the endpoints, and it
  // sets no cookie.
  HttpReply wrong = http_raw(port, bare_request(port, "GET", "/?token=" + std::string(43, 'B'), ""));
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.header("Content-Type").value_or(""), "text/html; charset=utf-8");
  EXPECT_FALSE(wrong.header("Set-Cookie"));
  // The page and its code need no token.
  EXPECT_EQ(http_raw(port, bare_request(port, "GET", "/", "")).status, 200);
  EXPECT_EQ(http_raw(port, bare_request(port, "GET", "/static/js/app.js", "")).status, 200);
}

// Refused on the head alone: a huge body announced and never sent is not waited for.
TEST(AccessToken, RefusedBeforeTheBodyIsRead) {
  ServerProcess server;
  const int port = server.port();
  // Ten bytes of the announced 500,000,000 are sent and the client gives up after 10 seconds, so a
  // server that waited for the rest could not deliver the 401 in time.
  HttpReply r = http_raw(port,
                         "POST /api/courses/import HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Length: 500000000\r\n\r\n{\"data\": \"",
                         10);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, kRefusal);
}

TEST(AccessToken, NoTokenTurnsTheCheckOffAndSaysSo) {
  ServerOptions o = with_token("");
  o.extra_args = {"--no-token"};
  ServerProcess server(o);
  EXPECT_EQ(http_raw(server.port(), bare_request(server.port(), "GET", "/api/courses", "")).status, 200);
  EXPECT_TRUE(wait_for([&] { return server.stdout_text().find("[warn] 访问令牌检查已关闭") != std::string::npos; }, 5))
      << server.stdout_text();
  // With the check off, the printed address must not offer a token either.
  EXPECT_EQ(server.stdout_text().find("token="), std::string::npos);
}

TEST(AccessToken, AMalformedTokenInTheEnvironmentStopsTheStart) {
  ServerOptions o = with_token("has spaces; and more");
  // This server is meant to end before it ever serves, so the test waits for its exit instead of
  // its readiness.
  o.wait_ready = false;
  ServerProcess server(o);
  EXPECT_EQ(server.wait_exit(10), 1);
  EXPECT_NE(server.stderr_text().find("TESSARO_TOKEN"), std::string::npos);
}

}  // namespace
}  // namespace tessaro::testing
