/*
 * Looks up members of a JSON object and turns them into text, numbers or a thrown refusal.
 * find_field is the base: the readers that take a body and a key go through it, so a body that is
 * not an object fails in one place, and an absent key (a null pointer) stays distinct from a JSON
 * null. text_value decides what passes as text for text_field and trimmed_name. The length and
 * shape checks change nothing and only throw. safe_float works on a value already looked up and
 * falls back to its default instead of refusing.
 */
#include "common/request_fields.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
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
  // One shared null, so the reference returned for an absent key outlives the call. For a present
  // key the reference points into `body` and lasts no longer than it.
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
  // This test must come before text_value: 0, false, [] and {} give "" here, while text_value
  // would refuse them. A 3 goes on and is refused.
  if (!v || counts_false(*v)) return "";
  return std::string(trim(text_value(*v, key, NotText::must_be)));
}

namespace {
// Every refusal of an overlong field, whatever its unit.
[[noreturn]] void refuse_too_long(std::string_view key, std::size_t limit, std::string_view unit) {
  throw HttpError(ErrorCode::field_too_long,
                  "字段 " + std::string(key) + " 过长（超过 " + std::to_string(limit) + " " + std::string(unit) + "）");
}
}  // namespace

void require_short_text(const Json& value, std::string_view key) {
  if (!value.is_string()) return;
  const std::string& text = value.get_ref<const std::string&>();
  // UTF-8 text never has more code points than bytes, so text of up to kMaxFieldChars bytes passes
  // without being counted. 100000 three-byte characters are 300000 bytes, so cp_length runs, gives
  // 100000 and the text still passes.
  if (text.size() > kMaxFieldChars && cp_length(text) > kMaxFieldChars) refuse_too_long(key, kMaxFieldChars, "个字符");
}

void require_short_bytes(const Json& value, std::string_view key, std::size_t max_bytes) {
  if (value.is_string() && value.get_ref<const std::string&>().size() > max_bytes) refuse_too_long(key, max_bytes, "字节");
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

namespace {
// Decimal text: a sign, digits with an optional fraction (a "_" may stand between two
// digits), an exponent.
bool parse_decimal(std::string_view s, double& out) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  // Moves i past a run of digits and returns how many there were. "1_0" counts 2; "1__0" stops at
  // the first underscore and fails the end check below.
  auto digit_run = [&] {
    std::size_t n = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      ++i;
      ++n;
      if (i < s.size() && s[i] == '_' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) ++i;
    }
    return n;
  };
  digits += digit_run();
  if (i < s.size() && s[i] == '.') {
    ++i;
    digits += digit_run();
  }
  // One side of the point may be empty but not both: "1." and ".5" pass, "." and "e5" do not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digit_run() == 0) return false;
  }
  // Text left over means no number: "0x10" stops at the x. Together with the digit check this
  // keeps out hexadecimal, "inf" and "nan", which strtod would accept.
  if (i != s.size()) return false;
  // strtod needs a terminated string and stops at an underscore, so it reads a cleaned copy:
  // "1_000.5" becomes "1000.5".
  std::string clean;
  for (char c : s)
    if (c != '_') clean += c;
  char* end = nullptr;
  errno = 0;
  out = std::strtod(clean.c_str(), &end);
  return end && *end == '\0';
}
}  // namespace

double safe_float(const Json& v, double def) {
  if (v.is_null()) return def;
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    std::string_view s = trim(v.get_ref<const std::string&>());
    double d;
    // `d` has no value until parse_decimal reaches its conversion, so it is read only after a true
    // result.
    if (!s.empty() && parse_decimal(s, d)) return d;
  }
  return def;
}

}  // namespace tessaro
