#pragma once
// What the settings page needs to check a course's model without ever seeing its key:
// whether a key is stored, and a one-line call with the stored settings under the form's.
#include <string>

#include "server/http/handler.h"
#include "server/store/db.h"

namespace tessaro::teaching {

// GET /api/courses/{cid}/key: {"course_id", "has_key"}; never the key itself. 404 "课程不存在".
void api_course_key(http::Handler& h, const store::Store& store, const std::string& course_id);

// POST /api/courses/{cid}/test-connection with {"baseUrl"?, "apiKey"?, "model"?,
// "temperature"?}: each field absent, null or empty falls back to the stored one.
// One non-streamed "ping"; {"ok": true, "model", "reply": its first 40 characters}, or
// 502 with the gateway's message. 404 "课程不存在"; 400 when a field is not text or
// the merged settings still lack a base URL, key or model.
void api_course_test_connection(http::Handler& h, const store::Store& store, const std::string& course_id);

}  // namespace tessaro::teaching
