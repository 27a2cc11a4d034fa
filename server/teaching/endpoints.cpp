/*
 * Fills the routing table with the teaching handlers and defines the thin ones for statistics and
 * session history. Each of those turns the path id or query string into a call that computes or
 * loads the data, then sends the result as JSON or as a Markdown stream. A session that is not
 * found becomes an HttpError 404 before anything is sent.
 */
#include "server/teaching/endpoints.h"

#include "common/errors.h"
#include "server/teaching/history.h"
#include "server/teaching/practice.h"
#include "server/teaching/stats.h"
#include "server/teaching/tutor_chat.h"

namespace tessaro::teaching {

namespace {

void api_course_stats(http::Handler& h, const std::string& course_id) {
  h._send_json(200, compute_course_stats(course_id));
}

// The unnamed string keeps the two-argument shape the other handlers here have; there is no id to
// use.
void api_stats_global(http::Handler& h, const std::string&) { h._send_json(200, compute_global_stats()); }

void api_sessions_list(http::Handler& h, const std::string&) {
  const auto qs = h._qs();
  const auto it = qs.find("course_id");
  // An absent course_id means no filter; a present but empty one is still passed on as a filter.
  h._send_json(200, list_sessions(it == qs.end() ? std::nullopt : std::optional<std::string>(it->second)));
}

void api_session_messages(http::Handler& h, const std::string& session_id) {
  auto detail = session_detail(session_id);
  if (!detail) throw HttpError(404, "会话不存在");
  h._send_json(200, *detail);
}

void api_session_export(http::Handler& h, const std::string& session_id) {
  const auto session = load_export(session_id);
  if (!session) throw HttpError(404, "会话不存在");
  // The whole document is built before the 200 goes out.
  const std::string doc = export_markdown(*session);
  // No Content-Length: the document ends when the connection closes.
  if (!h.begin_stream(200, {{"Content-Type", "text/markdown; charset=utf-8"},
                            {"Content-Disposition", "attachment; filename=\"" + session_id + ".md\""},
                            {"Access-Control-Allow-Origin", h.origin()}}))
    return;
  h.write(doc);
}

}  // namespace

void register_endpoints(http::Routes& routes) {
  using http::Route;
  routes.set(Route::tutor_chat, api_tutor_chat);
  routes.set(Route::practice_gen, api_practice_gen);
  routes.set(Route::practice_submit, api_practice_submit);
  routes.set(Route::practice_list, api_practice_list);
  routes.set(Route::review_gen, api_review_gen);
  routes.set(Route::course_stats, api_course_stats);
  routes.set(Route::stats_global, api_stats_global);
  routes.set(Route::sessions_list, api_sessions_list);
  routes.set(Route::session_messages, api_session_messages);
  routes.set(Route::session_export, api_session_export);
}

}  // namespace tessaro::teaching
