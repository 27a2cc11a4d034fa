#pragma once
// Reading fields of a JSON request body (or of a bundle's metadata) with the rules the
// library's endpoints share: a default applies only when the key is absent; a key present
// with null keeps null.
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "common/json_writer.h"
#include "common/unicode.h"
#include "common/utf8.h"

namespace tessaro::library {

// The body as an object; any other JSON value fails (answered 500 by the router), as
// looking a field up in it cannot succeed.
inline const Json& require_object(const Json& body, std::string_view what = "请求体") {
  if (!body.is_object()) throw std::runtime_error(std::string(what) + "不是 JSON 对象");
  return body;
}

// The field's value, or `def` when the key is absent.
inline Json get_or(const Json& obj, const char* key, const Json& def) {
  auto it = obj.find(key);
  return it == obj.end() ? def : *it;
}

// null, false, zero, "", [] and {}: the values a learner's front end sends for "nothing".
inline bool is_blank_value(const Json& v) {
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number()) return v.get<double>() == 0.0;
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return v.empty();
  return false;
}

// A name field trimmed of Unicode white space; absent or blank gives "". Any other
// non-text value fails.
inline std::string trimmed_name(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || is_blank_value(*it)) return "";
  if (!it->is_string()) throw std::runtime_error(std::string("字段 ") + key + " 必须是文本");
  return std::string(trim(it->get_ref<const std::string&>()));
}

// Code points a course's name, description, provider, base URL or model may hold. One
// limit at creation, change and import, so that every exported course imports again;
// generous enough for any real text, small enough that listing courses stays cheap.
inline constexpr std::size_t kMaxFieldChars = 100000;

// Refuses text of more than kMaxFieldChars code points with 400, naming `key` as the
// learner sent it. Other values pass (their type is checked where they are stored).
inline void require_short_text(const Json& value, std::string_view key) {
  if (!value.is_string()) return;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() > kMaxFieldChars && cp_length(text) > kMaxFieldChars)
    throw HttpError(400, "字段 " + std::string(key) + " 过长（超过 " + std::to_string(kMaxFieldChars) + " 个字符）");
}

// require_short_text for each of `keys` that `obj` holds, in order.
inline void require_short_fields(const Json& obj, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = obj.find(key);
    if (it != obj.end()) require_short_text(*it, key);
  }
}

}  // namespace tessaro::library
