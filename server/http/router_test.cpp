#include "server/http/router.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/errors.h"
#include "server/http/static_files.h"
#include "tests/support/buffer_connection.h"

namespace tessaro::http {
namespace {

struct Recorded {
  std::string name, id;
};

// Every slot records which endpoint ran with which id.
Routes recording_routes(Recorded& rec) {
  Routes r;
  const char* names[] = {"proxy_chat", "course_import", "courses_list", "course_create", "stats_global",
                         "course_detail", "course_delete", "course_config", "resource_upload", "course_export",
                         "course_chapters", "tutor_chat", "practice_gen", "practice_submit", "practice_list",
                         "review_gen", "course_stats", "model_configs_list", "model_configs_create",
                         "model_configs_delete", "sessions_list", "session_messages", "session_export"};
  for (std::size_t i = 0; i < static_cast<std::size_t>(Route::count_); ++i) {
    std::string name = names[i];
    r.set(static_cast<Route>(i), [&rec, name](Handler& h, const std::string& id) {
      rec = {name, id};
      h._send_json(200, Json::object());
    });
  }
  return r;
}

std::string route_of(const std::string& method, const std::string& path) {
  Recorded rec{"404", ""};
  Routes r = recording_routes(rec);
  BufferConnection c;
  Handler h(c, method, path, {}, 1);
  handle_api(h, r, method, path);
  return rec.name + (rec.id.empty() ? "" : "(" + rec.id + ")");
}

TEST(Router, TableOrderAndQuirks) {
  struct Case {
    const char* method;
    const char* path;
    const char* expect;
  } cases[] = {
      {"POST", "/api/chat", "proxy_chat"},
      {"POST", "/api/chat/anything/below", "proxy_chat"},
      {"GET", "/api/chat", "404"},
      {"POST", "/api/courses/import", "course_import"},
      {"GET", "/api/courses/import", "course_detail(import)"},
      {"GET", "/api//courses/", "courses_list"},
      {"POST", "/api/courses", "course_create"},
      {"GET", "/api/stats", "stats_global"},
      {"DELETE", "/api/courses/c1", "course_delete(c1)"},
      {"POST", "/api/courses/c1/config", "course_config(c1)"},
      {"POST", "/api/courses/c1/resources", "resource_upload(c1)"},
      {"GET", "/api/courses/c1/export", "course_export(c1)"},
      {"GET", "/api/courses/c1/chapters", "course_chapters(c1)"},
      {"POST", "/api/courses/c1/chat", "tutor_chat(c1)"},
      {"POST", "/api/courses/c1/practice/gen", "practice_gen(c1)"},
      {"POST", "/api/courses/c1/practice/submit", "practice_submit(c1)"},
      {"GET", "/api/courses/c1/practice", "practice_list(c1)"},
      {"POST", "/api/courses/c1/review/gen", "review_gen(c1)"},
      {"GET", "/api/courses/c1/stats", "course_stats(c1)"},
      {"GET", "/api/courses/c1/stats/x", "404"},
      {"POST", "/api/courses/c1", "404"},
      {"GET", "/api/model-configs", "model_configs_list"},
      {"POST", "/api/model-configs/", "model_configs_create"},
      {"DELETE", "/api/model-configs/x/y", "model_configs_delete(x)"},
      {"GET", "/api/sessions", "sessions_list"},
      {"GET", "/api/sessions/s1", "session_messages(s1)"},
      {"GET", "/api/sessions/s1/messages/extra", "session_messages(s1)"},
      {"GET", "/api/sessions/s1/export", "session_export(s1)"},
      {"GET", "/api/sessions/s1/export/x", "404"},
      {"GET", "/api/sessions/s1/other", "404"},
      {"GET", "/favicon.ico", "404"},
  };
  for (const auto& c : cases) EXPECT_EQ(route_of(c.method, c.path), c.expect) << c.method << " " << c.path;
}

TEST(Router, VersionAndUnknownPathAnswers) {
  Routes r;
  BufferConnection c;
  Handler h(c, "GET", "/api/version/", {}, 1);
  handle_api(h, r, "GET", "/api/version/");
  EXPECT_NE(c.written.find(R"({"name": "Veltora", "version": "0.1.0", "copyright": )"), std::string::npos);
  BufferConnection c2;
  Handler h2(c2, "GET", "/api//nothing", {}, 1);
  handle_api(h2, r, "GET", "/api//nothing");
  EXPECT_NE(c2.written.find(R"({"error": "no such endpoint: /api//nothing"})"), std::string::npos);
  BufferConnection c3;
  Handler h3(c3, "GET", "/api/courses", {}, 1);
  handle_api(h3, r, "GET", "/api/courses");  // empty slot
  EXPECT_NE(c3.written.find("HTTP/1.0 501"), std::string::npos);
}

TEST(Router, FailureGuardMapsErrors) {
  struct Case {
    std::function<void()> fail;
    const char* status;
    const char* body;
  } cases[] = {
      {[] { throw HttpError(404, "课程不存在"); }, "HTTP/1.0 404", R"({"error": "课程不存在"})"},
      {[] { throw UpstreamError("上游错误 401: bad"); }, "HTTP/1.0 502", R"({"error": "上游错误 401: bad"})"},
      {[] { throw std::runtime_error("boom"); }, "HTTP/1.0 500", R"({"error": "boom"})"},
  };
  for (const auto& cs : cases) {
    Routes r;
    r.set(Route::courses_list, [&](Handler&, const std::string&) { cs.fail(); });
    BufferConnection c;
    Handler h(c, "GET", "/api/courses", {}, 1);
    dispatch(h, r, "/nonexistent");
    EXPECT_EQ(c.written.rfind(cs.status, 0), 0u);
    EXPECT_NE(c.written.find(cs.body), std::string::npos);
  }
  // Once the answer has begun, a failure writes nothing more.
  Routes r;
  r.set(Route::courses_list, [](Handler& h, const std::string&) {
    h.begin_stream(200, {});
    throw std::runtime_error("late");
  });
  BufferConnection c;
  Handler h(c, "GET", "/api/courses", {}, 1);
  dispatch(h, r, "/nonexistent");
  EXPECT_EQ(c.written.find("late"), std::string::npos);
}

TEST(StaticFiles, TraversalAndContentTypes) {
  const std::filesystem::path root = "/srv/app/static";
  EXPECT_EQ(resolve_static(root, "app.js"), std::filesystem::path("/srv/app/static/app.js"));
  EXPECT_EQ(resolve_static(root, "a/./b/../c.css"), std::filesystem::path("/srv/app/static/a/c.css"));
  for (const char* bad : {"../server", "", ".", "a/../..", "/etc/passwd", "../static2/x", "..//static/../x"}) {
    EXPECT_FALSE(resolve_static(root, bad)) << bad;
  }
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
