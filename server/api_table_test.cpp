/*
 * Checks the server's real route table, first as a list of patterns and then with whole requests.
 * For the patterns, row_of asks http::match_route which row takes a method and path and writes the
 * answer as text, which is compared with a long list of expected rows; no endpoint runs. For the
 * requests, http::dispatch runs endpoints over an in-memory connection and a database opened
 * read-only, and the written reply is examined. The pattern tests share one table built on first
 * use, while the database test builds its own.
 */
#include "server/api_table.h"

#include <gtest/gtest.h>

#include "server/http/router.h"
#include "tests/support/buffer_connection.h"
#include "tests/support/temp_db.h"

namespace tessaro::app {
namespace {

// Routing opens no connection: a store that names no file is enough.
const http::RouteTable& table() {
  // The order of these statics matters: the table keeps references to the store and the services,
  // and statics of a function are destroyed in the reverse of the order they were made in, so the
  // table goes first.
  static const store::Store nowhere("/nonexistent/tutor.db");
  static const std::unique_ptr<Services> services = make_services();
  static const http::RouteTable t = api_table(nowhere, *services);
  return t;
}

// Which row of the server's table takes a request, shown as "METHOD pattern(id)".
std::string row_of(const std::string& method, const std::string& path) {
  http::PathIds ids;
  // match_route fills ids and returns the row, or null when none fits. The row belongs to the
  // static table, so the pointer stays good for the lines below.
  const http::Route* r = http::match_route(table(), method, path, ids);
  if (!r) return "404";
  std::string shown;
  // Every id is shown, so one left over from a row that was tried and dropped would spoil the
  // comparison. "/api/resources/r1/pages/.png" passes by the "{n}.png" row before the plain one
  // takes it, and must still show just (r1,.png).
  for (const std::string& id : ids) shown += (shown.empty() ? "" : ",") + id;
  // A row without ids is shown without brackets, as in "GET /api/courses"; two ids are joined by a
  // comma, as in "(c1,r1)".
  return r->method + " " + r->pattern + (ids.empty() ? "" : "(" + shown + ")");
}

// Beyond the plain rows, the cases fix how paths are read. Doubled and trailing slashes do not
// count, so "/api//courses/" is the course list. A known path with the wrong method is a 404, as
// is an extra segment where the pattern has no "...", while "..." also accepts no further segment
// at all. The ".png" suffix is case-sensitive, is taken off once ("3.png.png" gives "3.png") and
// needs at least one character before it.
TEST(ApiTable, TableOrderAndQuirks) {
  struct Case {
    const char* method;
    const char* path;
    const char* expect;
  } cases[] = {
      {"POST", "/api/chat", "POST /api/chat/..."},
      {"POST", "/api/chat/anything/below", "POST /api/chat/..."},
      {"GET", "/api/chat", "404"},
      {"GET", "/api/version/", "GET /api/version"},
      {"POST", "/api/courses/import", "POST /api/courses/import"},
      {"GET", "/api/courses/import", "GET /api/courses/{cid}(import)"},
      {"GET", "/api//courses/", "GET /api/courses"},
      {"POST", "/api/courses", "POST /api/courses"},
      {"GET", "/api/stats", "GET /api/stats"},
      {"DELETE", "/api/courses/c1", "DELETE /api/courses/{cid}(c1)"},
      {"POST", "/api/courses/c1/config", "POST /api/courses/{cid}/config(c1)"},
      {"GET", "/api/courses/c1/history-budget", "GET /api/courses/{cid}/history-budget(c1)"},
      {"POST", "/api/courses/c1/history-budget/", "POST /api/courses/{cid}/history-budget(c1)"},
      {"DELETE", "/api/courses/c1/history-budget", "404"},
      {"POST", "/api/courses/c1/resources", "POST /api/courses/{cid}/resources(c1)"},
      {"GET", "/api/courses/c1/resources", "GET /api/courses/{cid}/resources(c1)"},
      {"DELETE", "/api/courses/c1/resources/r1", "DELETE /api/courses/{cid}/resources/{rid}(c1,r1)"},
      {"DELETE", "/api/courses/c1/resources", "404"},
      {"DELETE", "/api/courses/c1/resources/r1/x", "404"},
      {"GET", "/api/uploads/up-12345", "GET /api/uploads/{upload_id}(up-12345)"},
      {"DELETE", "/api/uploads/up-12345", "DELETE /api/uploads/{upload_id}(up-12345)"},
      {"POST", "/api/uploads/up-12345", "404"},
      {"GET", "/api/courses/c1/export", "GET /api/courses/{cid}/export(c1)"},
      {"GET", "/api/courses/c1/chapters", "GET /api/courses/{cid}/chapters(c1)"},
      {"GET", "/api/courses/c1/search", "GET /api/courses/{cid}/search(c1)"},
      {"POST", "/api/courses/c1/search", "404"},
      {"POST", "/api/courses/c1/chat", "POST /api/courses/{cid}/chat(c1)"},
      {"POST", "/api/courses/c1/practice/gen", "POST /api/courses/{cid}/practice/gen(c1)"},
      {"POST", "/api/courses/c1/practice/submit", "POST /api/courses/{cid}/practice/submit(c1)"},
      {"GET", "/api/courses/c1/practice", "GET /api/courses/{cid}/practice(c1)"},
      {"POST", "/api/courses/c1/review/gen", "POST /api/courses/{cid}/review/gen(c1)"},
      {"GET", "/api/courses/c1/stats", "GET /api/courses/{cid}/stats(c1)"},
      {"GET", "/api/courses/c1/stats/x", "404"},
      {"POST", "/api/courses/c1", "404"},
      {"GET", "/api/model-configs", "GET /api/model-configs"},
      {"POST", "/api/model-configs/", "POST /api/model-configs"},
      {"DELETE", "/api/model-configs/x/y", "DELETE /api/model-configs/{id}/...(x)"},
      {"DELETE", "/api/model-configs", "404"},
      {"GET", "/api/sessions", "GET /api/sessions"},
      {"GET", "/api/sessions/s1", "GET /api/sessions/{sid}(s1)"},
      {"GET", "/api/sessions/s1/messages/extra", "GET /api/sessions/{sid}/messages/...(s1)"},
      {"GET", "/api/sessions/s1/page", "GET /api/sessions/{sid}/page(s1)"},
      {"GET", "/api/sessions/s1/page/x", "404"},
      {"POST", "/api/sessions/s1/page", "404"},
      {"GET", "/api/sessions/s1/messages/page", "GET /api/sessions/{sid}/messages/...(s1)"},
      {"GET", "/api/sessions/s1/export", "GET /api/sessions/{sid}/export(s1)"},
      {"GET", "/api/sessions/s1/export/x", "404"},
      {"GET", "/api/sessions/s1/other", "404"},
      {"GET", "/api/sessions/s1/window", "GET /api/sessions/{sid}/window(s1)"},
      {"GET", "/api/sessions/s1/window/x", "404"},
      {"GET", "/api/sessions/s1/sources", "GET /api/sessions/{sid}/sources(s1)"},
      {"GET", "/api/sessions/s1/sources/x", "404"},
      {"POST", "/api/sessions/s1/window", "404"},
      // Named lists ahead of the ids their paths would otherwise be read as.
      {"GET", "/api/sessions/search", "GET /api/sessions/search"},
      {"GET", "/api/sessions/titles", "GET /api/sessions/titles"},
      {"GET", "/api/courses/imports", "GET /api/courses/imports"},
      {"GET", "/api/sessions/search/export", "GET /api/sessions/{sid}/export(search)"},
      {"POST", "/api/sessions/s1/title", "POST /api/sessions/{sid}/title(s1)"},
      {"DELETE", "/api/sessions/s1", "DELETE /api/sessions/{sid}(s1)"},
      {"DELETE", "/api/sessions/s1/messages", "404"},
      {"GET", "/api/resources/r1/outline", "GET /api/resources/{rid}/outline(r1)"},
      {"GET", "/api/resources/r1/pages/3.png", "GET /api/resources/{rid}/pages/{n}.png(r1,3)"},
      {"GET", "/api/resources/r1/pages/3.png.png", "GET /api/resources/{rid}/pages/{n}.png(r1,3.png)"},
      {"GET", "/api/resources/r1/pages/.png", "GET /api/resources/{rid}/pages/{n}(r1,.png)"},
      {"GET", "/api/resources/r1/pages/3", "GET /api/resources/{rid}/pages/{n}(r1,3)"},
      {"GET", "/api/resources/r1/pages/3.PNG", "GET /api/resources/{rid}/pages/{n}(r1,3.PNG)"},
      {"GET", "/api/resources/r1/pages/3/x", "404"},
      {"POST", "/api/resources/r1/pages/3.png", "404"},
      {"GET", "/api/resources/r1/text", "GET /api/resources/{rid}/text(r1)"},
      {"GET", "/api/resources/r1", "404"},
      {"GET", "/favicon.ico", "404"},
  };
  // EXPECT_EQ compares by content, since row_of returns a std::string, and goes on after a
  // failure, so one run lists every case that went wrong.
  for (const auto& c : cases) EXPECT_EQ(row_of(c.method, c.path), c.expect) << c.method << " " << c.path;
}

// A database that cannot be written: the write fails with its description, and the
// reads through the same table keep being answered.
TEST(ApiTable, UnwritableDatabaseFailsWritesAndKeepsServingReads) {
  const testing::TempDb temp;
  // Both stores name the same file: TempDb provides the database, and this second Store opens it
  // without the right to write. temp has to stay in scope as long as requests are made.
  const store::Store read_only(temp.store().path(), store::Store::Access::read_only);
  const std::unique_ptr<Services> services = make_services();
  const http::RouteTable t = api_table(read_only, *services);
  // Each call gets its own connection and handler, as a separate request would. Content-Length is
  // computed from the body, so the GET with an empty body sends 0. The result is everything
  // written to the connection: status line, headers and body.
  const auto answer = [&](const std::string& method, const std::string& path, const std::string& body) {
    http::BufferConnection c(body);
    http::Handler h(c, method, path, {{"Content-Length", std::to_string(body.size())}}, 1);
    http::dispatch(h, t, "/nonexistent");
    return c.written;
  };
  const std::string created = answer("POST", "/api/courses", R"({"name": "x"})");
  // rfind with position 0 can match only at the very start, so this tests that the reply begins
  // with the status line.
  EXPECT_EQ(created.rfind("HTTP/1.0 500", 0), 0u) << created;
  // The text is SQLite's own message for a write to a read-only database; finding it in the body
  // shows that the cause reaches the client.
  EXPECT_NE(created.find(R"({"error": "attempt to write a readonly database"})"), std::string::npos) << created;
  const std::string listed = answer("GET", "/api/courses", "");
  EXPECT_EQ(listed.rfind("HTTP/1.0 200", 0), 0u) << listed;
  // The empty list also shows that the refused POST left no course behind.
  EXPECT_NE(listed.find(R"({"courses": []})"), std::string::npos) << listed;
}

// row_of never looks at a row's endpoint, so the routing cases cannot tell whether one is set;
// this goes through the whole table for that.
TEST(ApiTable, EveryRowHasItsEndpoint) {
  for (const auto& r : table()) EXPECT_TRUE(r.endpoint) << r.method << " " << r.pattern;
}

}  // namespace
}  // namespace tessaro::app
