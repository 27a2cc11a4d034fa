#include "server/http/router.h"

#include <iostream>

#include "common/app_info.h"
#include "common/errors.h"
#include "server/http/static_files.h"

namespace tessaro::http {

std::vector<std::string> split_segments(const std::string& path) {
  std::vector<std::string> segs;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) segs.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return segs;
}

namespace {

void call(Handler& h, const Routes& routes, Route r, const std::string& id) {
  const Endpoint& e = routes.get(r);
  if (!e) {
    h._send_json(501, Json{{"error", "not implemented"}});
    return;
  }
  e(h, id);
}

using Segs = std::vector<std::string>;

bool is(const Segs& s, std::initializer_list<const char*> want) {
  if (s.size() != want.size()) return false;
  std::size_t i = 0;
  for (const char* w : want)
    if (s[i++] != w) return false;
  return true;
}

// Rows for /api/courses/{cid}/...: the segments after the id must match exactly.
bool course_row(Handler& h, const Routes& routes, const std::string& method, const Segs& s) {
  if (s.size() < 3 || s[0] != "api" || s[1] != "courses") return false;
  const std::string& cid = s[2];
  Segs rest(s.begin() + 3, s.end());
  struct Row {
    const char* method;
    std::initializer_list<const char*> rest;
    Route route;
  };
  static const Row rows[] = {
      {"GET", {}, Route::course_detail},
      {"DELETE", {}, Route::course_delete},
      {"POST", {"config"}, Route::course_config},
      {"POST", {"resources"}, Route::resource_upload},
      {"GET", {"export"}, Route::course_export},
      {"GET", {"chapters"}, Route::course_chapters},
      {"POST", {"chat"}, Route::tutor_chat},
      {"POST", {"practice", "gen"}, Route::practice_gen},
      {"POST", {"practice", "submit"}, Route::practice_submit},
      {"GET", {"practice"}, Route::practice_list},
      {"POST", {"review", "gen"}, Route::review_gen},
      {"GET", {"stats"}, Route::course_stats},
  };
  for (const Row& row : rows) {
    if (method == row.method && is(rest, row.rest)) {
      call(h, routes, row.route, cid);
      return true;
    }
  }
  return false;
}

}  // namespace

void handle_api(Handler& h, const Routes& routes, const std::string& method, const std::string& path) {
  Segs s = split_segments(path);
  if (method == "POST" && s.size() >= 2 && s[0] == "api" && s[1] == "chat") return call(h, routes, Route::proxy_chat, "");
  if (method == "GET" && is(s, {"api", "version"})) {
    h._send_json(200, Json{{"name", APP_NAME}, {"version", APP_VERSION},
                           {"copyright", APP_COPYRIGHT}, {"author", APP_AUTHOR}});
    return;
  }
  if (method == "POST" && is(s, {"api", "courses", "import"})) return call(h, routes, Route::course_import, "");
  if (method == "GET" && is(s, {"api", "courses"})) return call(h, routes, Route::courses_list, "");
  if (method == "POST" && is(s, {"api", "courses"})) return call(h, routes, Route::course_create, "");
  if (method == "GET" && is(s, {"api", "stats"})) return call(h, routes, Route::stats_global, "");
  if (course_row(h, routes, method, s)) return;
  if (method == "GET" && is(s, {"api", "model-configs"})) return call(h, routes, Route::model_configs_list, "");
  if (method == "POST" && is(s, {"api", "model-configs"})) return call(h, routes, Route::model_configs_create, "");
  if (method == "DELETE" && s.size() >= 3 && s[0] == "api" && s[1] == "model-configs")
    return call(h, routes, Route::model_configs_delete, s[2]);
  if (method == "GET" && is(s, {"api", "sessions"})) return call(h, routes, Route::sessions_list, "");
  if (method == "GET" && s.size() >= 3 && s[0] == "api" && s[1] == "sessions") {
    if (s.size() == 3 || s[3] == "messages") return call(h, routes, Route::session_messages, s[2]);
    if (s.size() == 4 && s[3] == "export") return call(h, routes, Route::session_export, s[2]);
  }
  h._send_json(404, Json{{"error", "no such endpoint: " + path}});
}

namespace {

void route_request(Handler& h, const Routes& routes, const std::filesystem::path& static_dir) {
  const std::string& m = h.method();
  const std::string& path = h.path();
  if (m == "GET") {
    if (path == "/" || path == "/index.html") return serve_file(h, static_dir / "index.html");
    if (path.rfind("/static/", 0) == 0) {
      auto file = resolve_static(static_dir, std::string_view(path).substr(8));
      if (!file) return h._send_json(403, Json{{"error", "forbidden"}});
      return serve_file(h, *file);
    }
    return handle_api(h, routes, "GET", path);
  }
  if (m == "POST" || m == "DELETE") {
    if (path.rfind("/api/", 0) == 0) return handle_api(h, routes, m, path);
    return h._send_json(404, Json{{"error", "no such endpoint"}});
  }
  if (m == "OPTIONS") {
    h.send_raw(204,
               {{"Access-Control-Allow-Origin", h.origin()},
                {"Access-Control-Allow-Methods", "GET, POST, OPTIONS, DELETE"},
                {"Access-Control-Allow-Headers", "Content-Type"}},
               "");
    return;
  }
  h._send_json(501, Json{{"error", "unsupported method (" + m + ")"}});
}

}  // namespace

void dispatch(Handler& h, const Routes& routes, const std::filesystem::path& static_dir) {
  auto fail = [&](int status, const std::string& message) {
    if (!h.started()) h._send_json(status, Json{{"error", message}});
  };
  try {
    route_request(h, routes, static_dir);
  } catch (const HttpError& e) {
    fail(e.status, e.what());
  } catch (const UpstreamError& e) {
    fail(502, e.what());
  } catch (const std::exception& e) {
    fail(500, e.what());
  } catch (...) {
    fail(500, "unknown failure");
  }
}

}  // namespace tessaro::http
