#pragma once
// Reading fields of a JSON request body (or of a bundle's metadata). A default applies
// only when the key is absent; a key present with null keeps null.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/json_writer.h"

namespace tessaro {

// `body` itself when it is an object. Any other JSON value fails with ApiError
// body_not_object "<what>不是 JSON 对象" (answered 500): no field can be read from it.
const Json& require_object(const Json& body, std::string_view what = "请求体");

// The readers of one field below fail with ApiError body_not_object "request body is not
// a JSON object" (answered 500) when `body` is not an object.

// The member `key` of `body`, or nullptr when it is absent.
const Json* find_field(const Json& body, std::string_view key);
// The member `key` of `body`, or null when it is absent.
const Json& member(const Json& body, std::string_view key);
// The member `key` of `body`, or `absent` when it is missing (null stays null).
Json get_or(const Json& body, std::string_view key, const Json& absent);

// How a text reader words its refusal of a value of another type: each group of
// endpoints has its own wording.
enum class NotText {
  should_be,  // HttpError bad_request "字段 <key> 应为文本" (teaching endpoints)
  must_be,    // HttpError bad_request "字段 <key> 必须是文本" (course and configuration names)
  typed,      // UpstreamError model_settings_invalid "<key> 必须是文本，收到的是 <JSON type>"
              // (model settings sent upstream: answered 502, like every failure to ask)
};

// `value` as text: its text, "" for null. Any other value fails as `wording` says,
// naming `key`.
std::string text_value(const Json& value, std::string_view key, NotText wording = NotText::should_be);

// A text field of `body`: `absent` when the key is missing, else text_value of it.
std::string text_field(const Json& body, std::string_view key, std::string_view absent = "");

// A name field trimmed of Unicode white space: "" when it is absent or counts as false.
// Any other value that is not text fails (NotText::must_be).
std::string trimmed_name(const Json& body, std::string_view key);

// Code points a stored text field may hold: a course's or a saved configuration's
// settings, a teaching mode, a learner's message or answer. One limit at creation,
// change and import, so that every exported course imports again; generous enough for
// any real text, small enough that listing and replaying what is stored stays cheap.
inline constexpr std::size_t kMaxFieldChars = 100000;
// Bytes of an API key: far above any service's keys, and a key travels in every request
// header sent to the model.
inline constexpr std::size_t kMaxApiKeyBytes = 4096;
// Bytes of a file's name, as file systems allow one.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Refuses text of more than kMaxFieldChars code points with HttpError field_too_long
// "字段 <key> 过长（超过 100000 个字符）", naming `key` as the learner sent it. Other values
// pass (their type is checked where they are stored).
void require_short_text(const Json& value, std::string_view key);

// require_short_text for each of `keys` that `body` holds, in order.
void require_short_fields(const Json& body, std::initializer_list<const char*> keys);

// Refuses text of more than `max_bytes` bytes (UTF-8) like require_short_text, in bytes:
// "字段 <key> 过长（超过 <max_bytes> 字节）". Other values pass.
void require_short_bytes(const Json& value, std::string_view key, std::size_t max_bytes);

// Refuses an array or an object in any of `keys` that `body` holds, in order, with
// HttpError bad_request "字段 <key> 应为文本": fields stored as they come, where text,
// a number or null may stand but nothing with parts.
void require_plain_fields(const Json& body, std::initializer_list<const char*> keys);

// A numeric field's value: numbers, truth values (1, 0) and decimal text (trimmed, as a
// float literal with "_" between digits) give their value, 0 included; null, blank text
// and anything else give `def`.
double safe_float(const Json& value, double def = 0.7);

}  // namespace tessaro
