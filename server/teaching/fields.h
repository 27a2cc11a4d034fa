#pragma once
// The course's model settings as the teaching endpoints require them.
#include <string>
#include <string_view>

#include "server/gateway/request.h"
#include "server/library/courses.h"
#include "server/store/db.h"

namespace tessaro::teaching {

// The course's settings. Throws HttpError 404 "课程不存在" when there is no such course,
// and 400 `unconfigured` when its base URL, API key or model is empty or NULL.
library::ModelSettings require_model(const store::Store& store, const std::string& course_id, std::string_view unconfigured);

// The call that sends `messages` with the course's settings, each as stored.
gateway::ModelCall model_call(const library::ModelSettings& cfg, Json messages);

}  // namespace tessaro::teaching
