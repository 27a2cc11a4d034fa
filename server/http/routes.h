#pragma once
// The API's endpoints, one slot per row of the routing table. Each subsystem fills
// its slots at start-up; an empty slot answers 501 {"error": "not implemented"}.
#include <array>
#include <functional>
#include <string>

#include "server/http/handler.h"

namespace tessaro::http {

enum class Route {
  proxy_chat,            // POST /api/chat...
  course_import,         // POST /api/courses/import
  courses_list,          // GET  /api/courses
  course_create,         // POST /api/courses
  stats_global,          // GET  /api/stats
  course_detail,         // GET  /api/courses/{cid}
  course_delete,         // DELETE /api/courses/{cid}
  course_config,         // POST /api/courses/{cid}/config
  resource_upload,       // POST /api/courses/{cid}/resources
  course_export,         // GET  /api/courses/{cid}/export
  course_chapters,       // GET  /api/courses/{cid}/chapters
  tutor_chat,            // POST /api/courses/{cid}/chat
  practice_gen,          // POST /api/courses/{cid}/practice/gen
  practice_submit,       // POST /api/courses/{cid}/practice/submit
  practice_list,         // GET  /api/courses/{cid}/practice
  review_gen,            // POST /api/courses/{cid}/review/gen
  course_stats,          // GET  /api/courses/{cid}/stats
  model_configs_list,    // GET  /api/model-configs
  model_configs_create,  // POST /api/model-configs
  model_configs_delete,  // DELETE /api/model-configs/{id}...
  sessions_list,         // GET  /api/sessions[?course_id=]
  session_messages,      // GET  /api/sessions/{sid}[/messages...]
  session_export,        // GET  /api/sessions/{sid}/export
  count_
};

// `id` is the path's id segment ({cid}, {id}, {sid}); empty for rows without one.
using Endpoint = std::function<void(Handler&, const std::string& id)>;

class Routes {
 public:
  void set(Route r, Endpoint e) { slots_[static_cast<std::size_t>(r)] = std::move(e); }
  const Endpoint& get(Route r) const { return slots_[static_cast<std::size_t>(r)]; }

 private:
  std::array<Endpoint, static_cast<std::size_t>(Route::count_)> slots_{};
};

}  // namespace tessaro::http
