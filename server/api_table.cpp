// The whole JSON API at a glance: method, path pattern, endpoint; the first row that
// matches answers, so the order matters (POST /api/courses/import before the course
// rows, so "import" is never taken for a course id in a POST). "{...}" is the id the
// endpoint gets; a last "..." lets any further segments through.
#include "server/api_table.h"

#include "server/gateway/proxy_chat.h"
#include "server/http/router.h"
#include "server/library/bundle.h"
#include "server/library/courses.h"
#include "server/library/ingest.h"
#include "server/retrieval/chapters.h"
#include "server/teaching/history.h"
#include "server/teaching/practice.h"
#include "server/teaching/stats.h"
#include "server/teaching/tutor_chat.h"

namespace tessaro::app {

using namespace gateway;
using namespace library;
using namespace retrieval;
using namespace teaching;

const http::RouteTable& api_table() {
  static const http::RouteTable table = {
      {"POST",   "/api/chat/...",                      api_proxy_chat},
      {"GET",    "/api/version",                       http::api_version},
      {"POST",   "/api/courses/import",                api_course_import},
      {"GET",    "/api/courses",                       api_courses_list},
      {"POST",   "/api/courses",                       api_course_create},
      {"GET",    "/api/stats",                         api_stats_global},
      {"GET",    "/api/courses/{cid}",                 api_course_detail},
      {"DELETE", "/api/courses/{cid}",                 api_course_delete},
      {"POST",   "/api/courses/{cid}/config",          api_course_config},
      {"POST",   "/api/courses/{cid}/resources",       api_resource_upload},
      {"GET",    "/api/courses/{cid}/export",          api_course_export},
      {"GET",    "/api/courses/{cid}/chapters",        api_course_chapters},
      {"POST",   "/api/courses/{cid}/chat",            api_tutor_chat},
      {"POST",   "/api/courses/{cid}/practice/gen",    api_practice_gen},
      {"POST",   "/api/courses/{cid}/practice/submit", api_practice_submit},
      {"GET",    "/api/courses/{cid}/practice",        api_practice_list},
      {"POST",   "/api/courses/{cid}/review/gen",      api_review_gen},
      {"GET",    "/api/courses/{cid}/stats",           api_course_stats},
      {"GET",    "/api/model-configs",                 api_model_configs_list},
      {"POST",   "/api/model-configs",                 api_model_configs_create},
      {"DELETE", "/api/model-configs/{id}/...",        api_model_configs_delete},
      {"GET",    "/api/sessions",                      api_sessions_list},
      {"GET",    "/api/sessions/{sid}",                api_session_messages},
      {"GET",    "/api/sessions/{sid}/messages/...",   api_session_messages},
      {"GET",    "/api/sessions/{sid}/export",         api_session_export},
  };
  return table;
}

}  // namespace tessaro::app
