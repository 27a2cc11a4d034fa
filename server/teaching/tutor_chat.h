#pragma once
// One turn of a tutoring lesson, relayed to the learner as an event stream.
#include <optional>
#include <string>
#include <string_view>

#include "server/http/handler.h"
#include "server/services.h"
#include "server/store/db.h"

namespace tessaro::teaching {

// The tutor template for a turn; modes and phases compare exactly, null matches none.
std::string_view tutor_template(const std::optional<std::string>& teaching_mode,
                                const std::optional<std::string>& phase);

// POST /api/courses/{id}/chat. Sends the part of the session's conversation that
// history_window.h chooses under the course's budget. A message, chapter, phase or
// teaching_mode over kMaxFieldChars is refused with 400 after the course's settings are
// checked, before anything is stored.
void api_tutor_chat(http::Handler& h, const store::Store& store, app::Services& services, const std::string& course_id);

}  // namespace tessaro::teaching
