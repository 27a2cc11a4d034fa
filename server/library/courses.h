#pragma once
// Courses and saved model configurations.
#include <optional>
#include <string>

#include "common/json_writer.h"
#include "common/scalar.h"
#include "server/http/handler.h"
#include "server/services.h"
#include "server/store/db.h"

namespace tessaro::library {

// A course's model settings as stored (each may be null, and a base URL or key that is
// not text is refused only when a request is built from it); `temperature` null means
// "absent" (not sent upstream).
struct ModelSettings {
  Scalar base_url;
  Scalar api_key;
  Scalar model;
  Scalar temperature;
};

// The course's settings, or nothing when no course has this id.
std::optional<ModelSettings> _course_cfg(const store::Store& store, const std::string& course_id);

// GET /api/courses: {"courses": [...]} newest first, with chunk counts.
void api_courses_list(http::Handler& h, const store::Store& store);
// POST /api/courses: {"id": ...}; 400 "课程名不能为空" for a blank name, 400 for a text
// field over kMaxFieldChars or an apiKey over kMaxApiKeyBytes (common/request_fields.h).
void api_course_create(http::Handler& h, const store::Store& store);
// GET /api/courses/{cid}: the row without api_key, counts and chapters; 404 "课程不存在".
void api_course_detail(http::Handler& h, const store::Store& store, const std::string& cid);
// POST /api/courses/{cid}/config: changes only the fields the body names; 400 for a
// text field over its limit, as at creation, after the course is found. With `model_config_id`
// the saved configuration's base_url, api_key, model, temperature and provider are
// copied first and the body's own fields applied over them: 400 when the id is not
// text, 404 "模型配置不存在" when it names none (nothing stored either way).
void api_course_config(http::Handler& h, const store::Store& store, const std::string& cid);
// DELETE /api/courses/{cid}: the course and everything that hangs off it, in one
// transaction; then its books' originals, what the reader's caches keep of them and its
// index entry. Answers {"ok": true} whether or not it existed.
void api_course_delete(http::Handler& h, const store::Store& store, app::Services& services, const std::string& cid);

// GET /api/model-configs: {"configs": [...]}, each with its api_key masked (its first 3
// and last 4 code points around "…", or "…" alone under 12 code points; "" and null as
// they are) and has_key (true for a non-empty stored key) last.
void api_model_configs_list(http::Handler& h, const store::Store& store);
// POST /api/model-configs: {"id": ...}; 400 "配置名不能为空" for a blank name, 400 for a
// text field over kMaxFieldChars or an apiKey over kMaxApiKeyBytes. With
// `from_course` the course's base_url, api_key, model, temperature and provider are the
// defaults the body's fields override: 400 when the id is not text, 404 "课程不存在"
// when it names none (nothing stored either way).
void api_model_configs_create(http::Handler& h, const store::Store& store);
// DELETE /api/model-configs/{id}: {"ok": true} whether or not it existed.
void api_model_configs_delete(http::Handler& h, const store::Store& store, const std::string& id);

}  // namespace tessaro::library
