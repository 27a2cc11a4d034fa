#include "common/request_fields.h"

#include <stdexcept>

#include "common/errors.h"
#include "common/truthiness.h"
#include "common/unicode.h"
#include "common/utf8.h"

namespace tessaro {

const Json& require_object(const Json& body, std::string_view what) {
  if (!body.is_object()) throw ApiError(ErrorCode::body_not_object, std::string(what) + "不是 JSON 对象");
  return body;
}

const Json* find_field(const Json& body, std::string_view key) {
  if (!body.is_object()) throw ApiError(ErrorCode::body_not_object, "request body is not a JSON object");
  const auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

const Json& member(const Json& body, std::string_view key) {
  static const Json kNull;
  const Json* v = find_field(body, key);
  return v ? *v : kNull;
}

Json get_or(const Json& body, std::string_view key, const Json& absent) {
  const Json* v = find_field(body, key);
  return v ? *v : absent;
}

std::string text_value(const Json& value, std::string_view key, NotText wording) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  switch (wording) {
    case NotText::should_be:
      throw HttpError(ErrorCode::bad_request, "字段 " + std::string(key) + " 应为文本");
    case NotText::must_be:
      throw HttpError(ErrorCode::bad_request, "字段 " + std::string(key) + " 必须是文本");
    case NotText::typed:
      break;
  }
  throw UpstreamError(ErrorCode::model_settings_invalid,
                      std::string(key) + " 必须是文本，收到的是 " + value.type_name());
}

std::string text_field(const Json& body, std::string_view key, std::string_view absent) {
  const Json* v = find_field(body, key);
  return v ? text_value(*v, key) : std::string(absent);
}

std::string trimmed_name(const Json& body, std::string_view key) {
  const Json* v = find_field(body, key);
  if (!v || counts_false(*v)) return "";
  return std::string(trim(text_value(*v, key, NotText::must_be)));
}

void require_short_text(const Json& value, std::string_view key) {
  if (!value.is_string()) return;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() > kMaxFieldChars && cp_length(text) > kMaxFieldChars)
    throw HttpError(ErrorCode::field_too_long, "字段 " + std::string(key) + " 过长（超过 " + std::to_string(kMaxFieldChars) + " 个字符）");
}

void require_short_fields(const Json& body, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (const Json* v = find_field(body, key)) require_short_text(*v, key);
  }
}

void require_plain_fields(const Json& body, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const Json* v = find_field(body, key);
    if (v && v->is_structured()) throw HttpError(ErrorCode::bad_request, "字段 " + std::string(key) + " 应为文本");
  }
}

}  // namespace tessaro
