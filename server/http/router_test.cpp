/*
 * Checks row matching, the router's answers, the failure guard and static path resolution without
 * a socket. The router tests put a Handler on a BufferConnection, call handle_api or dispatch, and
 * compare the bytes collected in `written`. handle_api is called directly where only the table
 * matters; dispatch is used where methods, files or thrown failures do. Only the test of the
 * router's own answers creates files.
 */
#include "server/http/router.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/errors.h"
#include "common/request_fields.h"
#include "server/http/static_files.h"
#include "tests/support/buffer_connection.h"

namespace tessaro::http {
namespace {

// A small table whose endpoints write which row ran, with which id.
RouteTable recording_table(std::initializer_list<std::pair<const char*, const char*>> rows) {
  RouteTable t;
  for (const auto& [method, pattern] : rows) {
    const std::string name = std::string(method) + " " + pattern;
    // The name is captured by value because the endpoint runs long after this loop iteration has
    // ended.
    t.emplace_back(method, pattern, [name](Handler& h, const PathIds& ids) {
      std::string shown;
      // Ids are joined with commas in the order they arrive, so x and p2 show as "(x,p2)"; a row
      // without ids shows no parentheses at all, which tells "captured nothing" apart from
      // "captured the wrong segment".
      for (const std::string& id : ids) shown += (shown.empty() ? "" : ",") + id;
      h._send(200, name + (ids.empty() ? "" : "(" + shown + ")"), "text/plain");
    });
  }
  return t;
}

// What answered: the row's name with its id, or the status line of any other answer.
std::string answer_of(const RouteTable& t, const std::string& method, const std::string& path) {
  BufferConnection c;
  Handler h(c, method, path, {}, 1);
  handle_api(h, t, method, path);
  // The body starts 4 characters after the blank line's "\r\n\r\n" is found. The recording
  // endpoints answer 200, so this text is the name of the row that ran.
  if (c.written.rfind("HTTP/1.0 200", 0) == 0) return c.written.substr(c.written.find("\r\n\r\n") + 4);
  return c.written.substr(0, c.written.find("\r\n"));
}

TEST(Router, PatternsAndFirstMatch) {
  // Row order is part of the test. "/api/items/x" fits both GET item rows, since "..." may match
  // nothing, and the earlier one must win; "/api/items/x/y" is too long for it and falls through
  // to the later one. Moving the "..." row up would change the expected answers.
  const RouteTable t = recording_table({
      {"POST", "/api/chat/..."},
      {"POST", "/api/items/import"},
      {"GET", "/api/items/{id}"},
      {"POST", "/api/items/{id}/parts/gen"},
      {"DELETE", "/api/tags/{id}/..."},
      {"DELETE", "/api/items/{id}/parts/{part}"},
      {"GET", "/api/items/{id}/..."},
  });
  struct Case {
    const char* method;
    const char* path;
    const char* expect;
  } cases[] = {
      {"POST", "/api/chat", "POST /api/chat/..."},                        // "..." takes none
      {"POST", "/api/chat/anything/below", "POST /api/chat/..."},
      {"GET", "/api/chat", "HTTP/1.0 404 Not Found"},                     // methods differ
      {"POST", "/api/items/import", "POST /api/items/import"},
      {"GET", "/api/items/import", "GET /api/items/{id}(import)"},
      {"GET", "//api//items//x//", "GET /api/items/{id}(x)"},
      {"GET", "/api/items/x/y", "GET /api/items/{id}/...(x)"},           // the first row failed on length
      {"POST", "/api/items/x/parts/gen", "POST /api/items/{id}/parts/gen(x)"},
      {"POST", "/api/items/x/parts/gen/more", "HTTP/1.0 404 Not Found"},
      {"POST", "/api/items/x/parts", "HTTP/1.0 404 Not Found"},
      {"DELETE", "/api/tags/t1/extra/more", "DELETE /api/tags/{id}/...(t1)"},
      {"DELETE", "/api/tags", "HTTP/1.0 404 Not Found"},                 // the id is not optional
      {"DELETE", "/api/items/x/parts/p2", "DELETE /api/items/{id}/parts/{part}(x,p2)"},  // ids in path order
      {"DELETE", "/api/items/x/parts", "HTTP/1.0 404 Not Found"},
      {"GET", "/api", "HTTP/1.0 404 Not Found"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_of(t, c.method, c.path), c.expect) << c.method << " " << c.path;

  // "..." is accepted only as the last segment. A misplaced one throws while the row is built, so
  // a bad table fails before it can take a request.
  EXPECT_THROW(Route("GET", "/a/.../b", Endpoint()), std::logic_error);
}

TEST(Router, VersionAndUnknownPathAnswers) {
  // The first row uses the constructor for plain functions without ids; Endpoint() is an empty
  // std::function and makes the row that answers 501.
  const RouteTable r = {{"GET", "/api/version", api_version}, {"GET", "/api/courses", Endpoint()}};
  BufferConnection c;
  Handler h(c, "GET", "/api/version/", {}, 1);
  handle_api(h, r, "GET", "/api/version/");
  EXPECT_NE(c.written.find(R"({"name": "Veltora", "version": "0.1.0", "copyright": )"), std::string::npos);
  BufferConnection c2;
  // Empty segments are dropped for matching only: the message must repeat the path as it was sent,
  // doubled slash included.
  Handler h2(c2, "GET", "/api//nothing", {}, 1);
  handle_api(h2, r, "GET", "/api//nothing");
  EXPECT_NE(c2.written.find(R"({"error": "no such endpoint: /api//nothing"})"), std::string::npos);
  BufferConnection c3;
  Handler h3(c3, "GET", "/api/courses", {}, 1);
  handle_api(h3, r, "GET", "/api/courses");  // a row without endpoint
  EXPECT_NE(c3.written.find("HTTP/1.0 501"), std::string::npos);
  EXPECT_NE(c3.written.find(R"({"error": "not implemented"})"), std::string::npos);
}

// The status line, the headers after Date joined by "|" (Content-Length checked against
// the body, then shown as "n"), and the body.
std::string shown(const std::string& written) {
  // Needs a complete answer in `written`: the cuts below count from the blank line that ends the
  // head.
  const std::size_t head_end = written.find("\r\n\r\n");
  const std::string status = written.substr(0, written.find("\r\n"));
  std::string headers;
  // Date changes from run to run, so the listing starts after it. `at` is kept on the "\r\n" in
  // front of the next header: the one that ends the Date line or, without a Date, the one that
  // ends the status line.
  std::size_t at = written.find("\r\nDate: ");
  at = at == std::string::npos ? written.find("\r\n") : written.find("\r\n", at + 2);
  // The last header's "\r\n" is also the first half of the blank line, so `at` lands exactly on
  // head_end and the loop stops.
  while (at < head_end) {
    const std::size_t next = written.find("\r\n", at + 2);
    headers += (headers.empty() ? "" : "|") + written.substr(at + 2, next - at - 2);
    at = next;
  }
  const std::string body = written.substr(head_end + 4);
  // The size counts bytes, not characters: {"error": "课程不存在"} is 18 characters but 28 bytes in
  // UTF-8. A header with a wrong length keeps digits in the result, so the comparison fails.
  const std::string length = "Content-Length: " + std::to_string(body.size());
  if (auto at_length = headers.find(length); at_length != std::string::npos)
    headers.replace(at_length, length.size(), "Content-Length: n");
  return status + " " + headers + " " + body;
}

// The headers shared by the expected failure answers, in the order they are sent; the error code
// follows them.
constexpr const char* kUsual = "Content-Type: application/json; charset=utf-8|Content-Length: n";
// The port at the end is the 1 passed to the Handler.
constexpr const char* kOrigin = "|Access-Control-Allow-Origin: http://127.0.0.1:1";

TEST(Router, FailureGuardAnswersTheCodeInAHeader) {
  // Each `fail` is thrown from inside an endpoint, and `expect` is the whole answer in the form
  // shown() gives. The 401 case keeps two statuses apart: the client gets 502, the upstream's 401
  // travels in its own header, and the extra session_id follows the error text in the body. The
  // last case throws an int, which only the guard's catch-all can take.
  struct Case {
    std::function<void()> fail;
    std::string expect;
  } cases[] = {
      {[] { throw HttpError(ErrorCode::course_not_found, "课程不存在"); },
       std::string("HTTP/1.0 404 Not Found ") + kUsual + kOrigin +
           "|X-Tessaro-Error: course_not_found {\"error\": \"课程不存在\"}"},
      {[] { throw UpstreamError(ErrorCode::upstream_status, "上游错误 401: bad", Json{{"session_id", "s1"}}, 401); },
       std::string("HTTP/1.0 502 Bad Gateway ") + kUsual + kOrigin +
           "|X-Tessaro-Error: upstream_status|X-Tessaro-Upstream-Status: 401"
           " {\"error\": \"上游错误 401: bad\", \"session_id\": \"s1\"}"},
      {[] { throw UpstreamError(ErrorCode::upstream_unreachable, "连接上游失败: no"); },
       std::string("HTTP/1.0 502 Bad Gateway ") + kUsual + kOrigin +
           "|X-Tessaro-Error: upstream_unreachable {\"error\": \"连接上游失败: no\"}"},
      // An array where text belongs is the request's fault, not the server's.
      {[] { text_field(Json{{"name", Json::array()}}, "name"); },
       std::string("HTTP/1.0 400 Bad Request ") + kUsual + kOrigin +
           "|X-Tessaro-Error: bad_request {\"error\": \"字段 name 应为文本\"}"},
      {[] { text_field(Json::array(), "name"); },
       std::string("HTTP/1.0 500 Internal Server Error ") + kUsual + kOrigin +
           "|X-Tessaro-Error: body_not_object {\"error\": \"request body is not a JSON object\"}"},
      {[] { throw std::runtime_error("boom"); },
       std::string("HTTP/1.0 500 Internal Server Error ") + kUsual + kOrigin +
           "|X-Tessaro-Error: internal {\"error\": \"boom\"}"},
      {[] { throw 7; }, std::string("HTTP/1.0 500 Internal Server Error ") + kUsual + kOrigin +
                            "|X-Tessaro-Error: internal {\"error\": \"unknown failure\"}"},
  };
  for (const auto& cs : cases) {
    // The endpoint holds `cs` by reference, which is sound because the table lives no longer than
    // this loop iteration.
    const RouteTable r = {{"GET", "/api/courses", [&](Handler&, const PathIds&) { cs.fail(); }}};
    BufferConnection c;
    Handler h(c, "GET", "/api/courses", {}, 1);
    dispatch(h, r, "/nonexistent");
    // Comparing the whole answer means that an extra, missing or reordered header fails too, not
    // just a wrong code.
    EXPECT_EQ(shown(c.written), cs.expect);
  }
  // Once the answer has begun, a failure writes nothing more; a client that has gone
  // gets nothing at all.
  const RouteTable r = {
      {"GET", "/api/courses",
       [](Handler& h, const PathIds&) {
         // Beginning the stream makes started() true, so the guard must swallow the exception that
         // follows instead of adding a 500 to the stream.
         h.begin_stream(200, {});
         throw std::runtime_error("late");
       }},
      {"GET", "/api/gone", [](Handler&, const PathIds&) { throw ClientGone("gone"); }},
  };
  BufferConnection c;
  Handler h(c, "GET", "/api/courses", {}, 1);
  dispatch(h, r, "/nonexistent");
  EXPECT_EQ(c.written.find("late"), std::string::npos);
  BufferConnection gone;
  Handler hg(gone, "GET", "/api/gone", {}, 1);
  dispatch(hg, r, "/nonexistent");
  // Not even a status line may be written here, though nothing had been sent before the throw.
  EXPECT_EQ(gone.written, "");
}

// The router's own refusals carry codes too; answers that are not failures carry none.
TEST(Router, OwnAnswersAndTheirCodes) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tessaro_router_codes";
  // The "js" directory lets "/static/js" name something that exists but is no file; it must get
  // the same 404 as a missing file.
  std::filesystem::create_directories(dir / "js");
  // The temporary stream is destroyed at the end of the statement, so the page is flushed and
  // closed before the first request reads it.
  std::ofstream(dir / "index.html") << "<p>";
  const RouteTable r = {{"GET", "/api/version", api_version}, {"GET", "/api/stub", Endpoint()}};
  // PUT is refused with 501 although its path has a row, because the method is checked before the
  // table is searched. OPTIONS succeeds on a path without a row for the same reason.
  struct Case {
    const char* method;
    const char* path;
    const char* status;
    const char* code;  // "" for none
  } cases[] = {
      {"GET", "/api/nothing", "HTTP/1.0 404", "no_such_endpoint"},
      {"POST", "/upload", "HTTP/1.0 404", "no_such_endpoint"},
      {"GET", "/api/stub", "HTTP/1.0 501", "not_implemented"},
      {"PUT", "/api/version", "HTTP/1.0 501", "unsupported_method"},
      {"GET", "/static/../secret", "HTTP/1.0 403", "forbidden"},
      {"GET", "/static/missing.js", "HTTP/1.0 404", "not_found"},
      {"GET", "/static/js", "HTTP/1.0 404", "not_found"},
      {"GET", "/", "HTTP/1.0 200", ""},
      {"GET", "/api/version", "HTTP/1.0 200", ""},
      {"OPTIONS", "/api/nothing", "HTTP/1.0 204", ""},
  };
  for (const auto& cs : cases) {
    BufferConnection c;
    Handler h(c, cs.method, cs.path, {}, 1);
    dispatch(h, r, dir);
    // Finding the text at position 0 makes this a prefix check; the reason phrase after the number
    // is left open.
    EXPECT_EQ(c.written.rfind(cs.status, 0), 0u) << cs.path << ": " << c.written;
    const std::size_t header = c.written.find("\r\nX-Tessaro-Error: ");
    // An empty code has the terminating zero as its first character, so this is false for answers
    // that must carry no error header.
    if (*cs.code) {
      // Adding 2 skips the "\r\n" that was part of the search, and the cut ends at the next one,
      // which leaves the full header line. A longer code that merely starts with the expected one
      // therefore fails.
      EXPECT_EQ(c.written.substr(header + 2, c.written.find("\r\n", header + 2) - header - 2),
                std::string("X-Tessaro-Error: ") + cs.code)
          << cs.path;
    } else {
      EXPECT_EQ(header, std::string::npos) << cs.path;
    }
    // None of these answers comes from an upstream failure, so there is no upstream status to pass
    // on.
    EXPECT_EQ(c.written.find("X-Tessaro-Upstream-Status"), std::string::npos) << cs.path;
  }
  // EXPECT checks do not leave the test, so the directory is removed even after one has failed.
  std::filesystem::remove_all(dir);
}

TEST(StaticFiles, TraversalAndContentTypes) {
  // The test creates nothing under this root, so resolving must work for paths that do not exist.
  const std::filesystem::path root = "/srv/app/static";
  EXPECT_EQ(resolve_static(root, "app.js"), std::filesystem::path("/srv/app/static/app.js"));
  // Dots inside the root are allowed: "b/.." cancels out and "a/c.css" remains.
  EXPECT_EQ(resolve_static(root, "a/./b/../c.css"), std::filesystem::path("/srv/app/static/a/c.css"));
  // Empty text and "." name the root itself, not a file in it. "/etc/passwd" is absolute, and
  // joining it with the filesystem "/" operator would replace the root. "../static2/x" becomes
  // "/srv/app/static2/x", which a plain text comparison with the root would take for a path inside
  // it. "..//static/../x" enters the root again but ends at "/srv/app/x".
  for (const char* bad : {"../server", "", ".", "a/../..", "/etc/passwd", "../static2/x", "..//static/../x"}) {
    EXPECT_FALSE(resolve_static(root, bad)) << bad;
  }
  // Endings are compared with case: "a.md" is markdown, while "README.MD" gets the general binary
  // type, as does an ending without an entry such as ".mjs".
  struct Case {
    const char* path;
    const char* type;
  } types[] = {{"a.html", "text/html; charset=utf-8"}, {"a.js", "application/javascript; charset=utf-8"},
               {"a.json", "application/json; charset=utf-8"}, {"a.css", "text/css; charset=utf-8"},
               {"a.md", "text/markdown; charset=utf-8"}, {"README.MD", "application/octet-stream"},
               {"LOGO.PNG", "application/octet-stream"}, {"x.mjs", "application/octet-stream"}};
  for (const auto& t : types) EXPECT_EQ(_ctype(t.path), t.type);
}

}  // namespace
}  // namespace tessaro::http
