#pragma once
// Reading fields of a JSON request body (or of a bundle's metadata) with the rules the
// library's endpoints share: a default applies only when the key is absent; a key present
// with null keeps null.
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json_writer.h"
#include "common/unicode.h"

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

}  // namespace tessaro::library
