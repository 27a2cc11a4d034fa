#pragma once
// Answering again: a new answer to the session's last learner message, in place of the
// tutor messages stored after it.
#include <string>

#include "server/http/handler.h"
#include "server/services.h"
#include "server/store/db.h"

namespace tessaro::teaching {

// POST /api/sessions/{sid}/regenerate {"lang"}: streams a new answer to the session's
// last learner message, as POST /api/courses/{cid}/chat streams a turn, with the
// session's stored chapter, phase and teaching mode; the learner message is not stored
// again and the session row is not touched. Once the new answer's text is stored, the
// tutor messages that followed that learner message are removed with their sources and
// stop marks; a new answer with no text (the service failed to open or sent nothing)
// leaves them as they were. 404 "会话不存在" or "课程不存在"; 400 when the session holds
// no learner message or the course's model is not configured; 502 {"error",
// "session_id"} when the service cannot be reached.
void api_session_regenerate(http::Handler& h, const store::Store& store, app::Services& services, const std::string& session_id);

}  // namespace tessaro::teaching
