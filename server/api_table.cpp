// The whole JSON API at a glance: method, path pattern, endpoint; the first row that
// matches answers, so the order matters (POST /api/courses/import before the course
// rows, so "import" is never taken for a course id in a POST; GET /api/courses/imports
// and /api/sessions/titles and /search likewise before their ids). Each "{...}" is an id
// the endpoint gets, in path order; a last "..." lets any further segments through.
// `on(s, f)` binds an endpoint to the store it opens its connections from and, when it
// takes them, the services.
#include "server/api_table.h"

#include "server/gateway/proxy_chat.h"
#include "server/http/router.h"
#include "server/library/bundle.h"
#include "server/library/courses.h"
#include "server/library/history_budget.h"
#include "server/library/import_body.h"
#include "server/library/ingest.h"
#include "server/library/reader.h"
#include "server/library/rechapter.h"
#include "server/library/resources.h"
#include "server/library/search.h"
#include "server/library/upload_progress.h"
#include "server/retrieval/chapters.h"
#include "server/teaching/connection.h"
#include "server/teaching/history.h"
#include "server/teaching/history_window.h"
#include "server/teaching/practice.h"
#include "server/teaching/query_plan.h"
#include "server/teaching/regenerate.h"
#include "server/teaching/review_cards.h"
#include "server/teaching/session_manage.h"
#include "server/teaching/sources.h"
#include "server/teaching/stats.h"
#include "server/teaching/tutor_answer.h"
#include "server/teaching/tutor_chat.h"

namespace tessaro::app {

using namespace gateway;
using namespace library;
using namespace retrieval;
using namespace teaching;

namespace {

// What the table binds its endpoints to.
struct Bound {
  // Both members are references, so a copy of Bound still names the same Store and Services; the
  // overloads of on() that capture a Bound by value rely on this. Nothing is owned here. The store
  // is const for the endpoints, while the services may be changed by them.
  const store::Store& store;
  Services& services;
};

// An endpoint bound to the store its operations open their connections from, and
// perhaps to the services. The table's patterns capture exactly as many ids as their
// endpoint takes.
using WithId = void (*)(http::Handler&, const store::Store&, const std::string&);
using WithoutId = void (*)(http::Handler&, const store::Store&);
using ServedTwoIds = void (*)(http::Handler&, const store::Store&, Services&, const std::string&, const std::string&);
using ServedId = void (*)(http::Handler&, const store::Store&, Services&, const std::string&);
using Served = void (*)(http::Handler&, const store::Store&, Services&);
// The type of f picks the overload, since one function pointer type does not convert to another:
// on(s, f) compiles only when f has one of the listed shapes. The path pattern is not seen here,
// so nothing compares its ids with the shape. A row that captures no id must therefore not name an
// endpoint that takes one, or ids.at(0) would find nothing when a request comes.
http::Endpoint on(const Bound& b, WithId f) {
  // `&s = b.store` refers to the Store itself and not to b. A capture of b by reference would
  // leave the endpoint with a Bound that is gone once api_table has returned, and requests are
  // answered only after that.
  return [&s = b.store, f](http::Handler& h, const http::PathIds& ids) { f(h, s, ids.at(0)); };
}
http::Endpoint on(const Bound& b, WithoutId f) {
  // The ids stay unnamed because f has no parameter for them: a row such as "/api/courses"
  // captures none.
  return [&s = b.store, f](http::Handler& h, const http::PathIds&) { f(h, s); };
}
http::Endpoint on(const Bound& b, ServedTwoIds f) {
  // Capturing b by value copies the Bound, although the parameter is a reference, so the endpoint
  // does not depend on the caller's variable. The ids come in path order: for
  // /api/resources/r1/pages/3, ids.at(0) is "r1" and ids.at(1) is "3". Both are strings, so the
  // compiler would not notice them being swapped.
  return [b, f](http::Handler& h, const http::PathIds& ids) { f(h, b.store, b.services, ids.at(0), ids.at(1)); };
}
// This shape differs from ServedIdOnly below only in its store parameter, which is enough for the
// compiler to tell the two apart.
http::Endpoint on(const Bound& b, ServedId f) {
  return [b, f](http::Handler& h, const http::PathIds& ids) { f(h, b.store, b.services, ids.at(0)); };
}
http::Endpoint on(const Bound& b, Served f) {
  // As in the other overloads with services, the copied Bound carries the two references into the
  // endpoint.
  return [b, f](http::Handler& h, const http::PathIds&) { f(h, b.store, b.services); };
}
// An endpoint that keeps to memory and needs no store.
using ServedIdOnly = void (*)(http::Handler&, Services&, const std::string&);
http::Endpoint on(const Bound& b, ServedIdOnly f) {
  // Only the services are captured, by a reference to the object itself as with the store above,
  // so an endpoint of this shape is not handed a store it could open a connection from.
  return [&v = b.services, f](http::Handler& h, const http::PathIds& ids) { f(h, v, ids.at(0)); };
}

}  // namespace

// Each call builds a new table. An endpoint made by on() holds a function pointer and references,
// and keeps nothing between requests; whatever has to last lies in the store or the services. A
// new endpoint needs a row here and one of the shapes above, or a new overload of on() for its
// shape.
http::RouteTable api_table(const store::Store& store, Services& services) {
  // This local may end with the function, because no overload of on() keeps a reference to it:
  // they refer to the store or services behind it, or copy it whole.
  const Bound s{store, services};
  // Order also decides between the two page rows: "3.png" fits "{n}.png" with n "3", but would fit
  // the plain "{n}" as "3.png" if that row came first. The chat proxy and the version are entered
  // without on(), since they need neither store nor services from this table. The session row and
  // its "/messages/..." row share one endpoint, which gets the same single id from both.
  return {
      {"POST",   "/api/chat/...",                      api_proxy_chat},
      {"GET",    "/api/version",                       http::api_version},
      {"POST",   "/api/courses/import",                on(s, api_course_import)},
      {"GET",    "/api/courses/imports",               on(s, api_course_imports)},
      {"GET",    "/api/courses",                       on(s, api_courses_list)},
      {"POST",   "/api/courses",                       on(s, api_course_create)},
      {"GET",    "/api/stats",                         on(s, api_stats_global)},
      {"GET",    "/api/courses/{cid}",                 on(s, api_course_detail)},
      {"DELETE", "/api/courses/{cid}",                 on(s, api_course_delete)},
      {"POST",   "/api/courses/{cid}/config",          on(s, api_course_config)},
      {"GET",    "/api/courses/{cid}/key",             on(s, api_course_key)},
      {"POST",   "/api/courses/{cid}/test-connection", on(s, api_course_test_connection)},
      {"GET",    "/api/courses/{cid}/history-budget",  on(s, api_history_budget)},
      {"POST",   "/api/courses/{cid}/history-budget",  on(s, api_history_budget_set)},
      {"POST",   "/api/courses/{cid}/resources",       on(s, api_resource_upload)},
      {"GET",    "/api/courses/{cid}/resources",       on(s, api_resources_list)},
      {"DELETE", "/api/courses/{cid}/resources/{rid}", on(s, api_resource_delete)},
      {"GET",    "/api/uploads/{upload_id}",           on(s, api_upload_status)},
      {"DELETE", "/api/uploads/{upload_id}",           on(s, api_upload_cancel)},
      {"GET",    "/api/courses/{cid}/export",          on(s, api_course_export)},
      {"GET",    "/api/courses/{cid}/chapters",        on(s, api_course_chapters)},
      {"GET",    "/api/courses/{cid}/chapter-books",   on(s, api_course_chapter_books)},
      {"GET",    "/api/courses/{cid}/search",          on(s, api_course_search)},
      {"POST",   "/api/courses/{cid}/chat",            on(s, api_tutor_chat)},
      {"POST",   "/api/courses/{cid}/practice/gen",    on(s, api_practice_gen)},
      {"POST",   "/api/courses/{cid}/practice/submit", on(s, api_practice_submit)},
      {"GET",    "/api/courses/{cid}/practice",        on(s, api_practice_list)},
      {"POST",   "/api/courses/{cid}/review/gen",      on(s, api_review_gen)},
      {"GET",    "/api/courses/{cid}/stats",           on(s, api_course_stats)},
      {"GET",    "/api/courses/{cid}/review/due",      on(s, api_review_due)},
      {"GET",    "/api/courses/{cid}/review/forecast", on(s, api_review_forecast)},
      {"GET",    "/api/courses/{cid}/review/stats",    on(s, api_review_stats)},
      {"GET",    "/api/courses/{cid}/review/settings", on(s, api_review_settings)},
      {"POST",   "/api/courses/{cid}/review/settings", on(s, api_review_settings_set)},
      {"GET",    "/api/courses/{cid}/query-planning",  on(s, api_query_planning)},
      {"POST",   "/api/courses/{cid}/query-planning",  on(s, api_query_planning_set)},
      {"GET",    "/api/review/today",                  on(s, api_review_today)},
      {"POST",   "/api/cards/{id}/answer",             on(s, api_card_answer)},
      {"POST",   "/api/cards/{id}/rate",               on(s, api_card_rate)},
      {"POST",   "/api/cards/{id}/suspend",            on(s, api_card_suspend)},
      {"DELETE", "/api/cards/{id}",                    on(s, api_card_delete)},
      {"GET",    "/api/practice/{id}/card",            on(s, api_attempt_card)},
      {"GET",    "/api/model-configs",                 on(s, api_model_configs_list)},
      {"POST",   "/api/model-configs",                 on(s, api_model_configs_create)},
      {"DELETE", "/api/model-configs/{id}/...",        on(s, api_model_configs_delete)},
      {"GET",    "/api/sessions",                      on(s, api_sessions_list)},
      {"GET",    "/api/sessions/titles",               on(s, api_session_titles)},
      {"GET",    "/api/sessions/search",               on(s, api_session_search)},
      {"POST",   "/api/sessions/{sid}/title",          on(s, api_session_rename)},
      {"DELETE", "/api/sessions/{sid}",                on(s, api_session_delete)},
      {"GET",    "/api/sessions/{sid}",                on(s, api_session_messages)},
      {"GET",    "/api/sessions/{sid}/messages/...",   on(s, api_session_messages)},
      {"GET",    "/api/sessions/{sid}/page",           on(s, api_session_page)},
      {"GET",    "/api/sessions/{sid}/export",         on(s, api_session_export)},
      {"GET",    "/api/sessions/{sid}/window",         on(s, api_session_window)},
      {"GET",    "/api/sessions/{sid}/sources",        on(s, api_session_sources)},
      {"GET",    "/api/sessions/{sid}/stopped",        on(s, api_session_stops)},
      {"POST",   "/api/sessions/{sid}/regenerate",     on(s, api_session_regenerate)},
      {"GET",    "/api/resources/{rid}/outline",       on(s, api_resource_outline)},
      {"GET",    "/api/resources/{rid}/pages/{n}.png", on(s, api_resource_page_png)},
      {"GET",    "/api/resources/{rid}/pages/{n}",     on(s, api_resource_page)},
      {"GET",    "/api/resources/{rid}/text",          on(s, api_resource_text)},
      {"POST",   "/api/resources/{rid}/rechapter",     on(s, api_resource_rechapter)},
  };
}

std::vector<http::BodyAllowance> api_body_allowances() {
  // The method and path repeat the import row of api_table as plain text, and nothing ties the two
  // together: a route renamed there has to be renamed here as well, or the allowance no longer
  // names it.
  return {{"POST", "/api/courses/import", kImportBodyLimit}};
}

}  // namespace tessaro::app
