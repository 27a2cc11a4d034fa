#pragma once
// Reading the teaching endpoints' request bodies and stored settings.
#include <optional>
#include <string>
#include <string_view>

#include "common/json_writer.h"
#include "server/library/courses.h"
#include "server/store/db.h"

namespace tessaro::teaching {

// False for null, false, 0, and an empty text, array or object (also for an absent
// value, which callers pass as null); true for everything else.
bool counts_false(const Json& v);

// The member `key` of `body`, or null when absent. Throws (answered 500) when `body`
// is not an object.
const Json& member(const Json& body, std::string_view key);

// The member `key` of `body`, or `absent` when it is missing (null stays null).
Json field_or(const Json& body, std::string_view key, const Json& absent);

// A text field: its text when it is text, "" when it is null, `absent` when missing.
// A value of another type is answered 400.
std::string text_field(const Json& body, std::string_view key, std::string_view absent = "");

// The course's settings. Throws HttpError 404 "课程不存在" when there is no such course,
// and 400 `unconfigured` when its base URL, API key or model is empty or NULL.
library::ModelSettings require_model(const store::Store& store, const std::string& course_id, std::string_view unconfigured);

}  // namespace tessaro::teaching
