/*
 * Picks the answer for one request by its method, then its path. dispatch runs route_request
 * inside the failure guard; route_request serves files itself or passes the path to handle_api,
 * which runs the matching row's endpoint. Refusals are sent on the spot, while endpoints may
 * simply throw and leave the answer to dispatch.
 */
#include "server/http/router.h"

#include "common/app_info.h"
#include "common/errors.h"
#include "server/http/static_files.h"

namespace tessaro::http {

void api_version(Handler& h) {
  h._send_json(200, Json{{"name", APP_NAME}, {"version", APP_VERSION}, {"copyright", APP_COPYRIGHT},
                         {"author", APP_AUTHOR}});
}

void handle_api(Handler& h, const RouteTable& table, const std::string& method, const std::string& path) {
  PathIds ids;
  const Route* route = match_route(table, method, path, ids);
  if (!route) return h.send_error(ErrorCode::no_such_endpoint, Json{{"error", "no such endpoint: " + path}});
  // Calling an empty std::function throws std::bad_function_call, which dispatch would report as a
  // 500, so the row is checked first.
  if (!route->endpoint) return h.send_error(ErrorCode::not_implemented, Json{{"error", "not implemented"}});
  route->endpoint(h, ids);
}

namespace {

void route_request(Handler& h, const RouteTable& table, const std::filesystem::path& static_dir) {
  const std::string& m = h.method();
  const std::string& path = h.path();
  if (m == "GET") {
    if (path == "/" || path == "/index.html") return serve_file(h, static_dir / "index.html");
    if (path.rfind("/static/", 0) == 0) {
      // The prefix "/static/" is 8 characters long: "/static/app.js" resolves "app.js" below
      // static_dir.
      auto file = resolve_static(static_dir, std::string_view(path).substr(8));
      if (!file) return h.send_error(ErrorCode::forbidden, Json{{"error", "forbidden"}});
      return serve_file(h, *file);
    }
    // Any other GET goes to the table without a check for "/api/", unlike POST and DELETE below,
    // so an unknown page also gets the 404 that names its path.
    return handle_api(h, table, "GET", path);
  }
  if (m == "POST" || m == "DELETE") {
    if (path.rfind("/api/", 0) == 0) return handle_api(h, table, m, path);
    return h.send_error(ErrorCode::no_such_endpoint, Json{{"error", "no such endpoint"}});
  }
  if (m == "OPTIONS") {
    h.send_raw(204,
               {{"Access-Control-Allow-Origin", h.origin()},
                {"Access-Control-Allow-Methods", "GET, POST, OPTIONS, DELETE"},
                {"Access-Control-Allow-Headers", "Content-Type"}},
               "");
    return;
  }
  h.send_error(ErrorCode::unsupported_method, Json{{"error", "unsupported method (" + m + ")"}});
}

}  // namespace

void dispatch(Handler& h, const RouteTable& table, const std::filesystem::path& static_dir) {
  // After the answer has begun, a second status line would land inside the body, so the failure is
  // dropped.
  auto fail = [&](ErrorCode code, const Json& answer, int upstream_status = 0) {
    if (!h.started()) h.send_error(code, answer, upstream_status);
  };
  try {
    route_request(h, table, static_dir);
  } catch (const ApiError& e) {
    fail(e.code, e.answer(), e.upstream_status);
  } catch (const ClientGone&) {
    // Nobody is left to answer.
  } catch (const std::exception& e) {
    fail(ErrorCode::internal, Json{{"error", e.what()}});
  } catch (...) {
    fail(ErrorCode::internal, Json{{"error", "unknown failure"}});
  }
}

}  // namespace tessaro::http
