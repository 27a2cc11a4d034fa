/*
 * Converts between Json and Scalar by the JSON type, so a value goes back out as the kind it came
 * in; to_scalar throws on arrays and objects, while as_sent records their kind.
 */
#include "common/scalar.h"

#include <limits>
#include <stdexcept>

namespace tessaro {

Scalar::Scalar(std::uint64_t u) {
  // Variants holding different alternatives are unequal, so 5 must be stored as signed to equal a
  // signed 5. 9223372036854775808 is the first value kept unsigned.
  if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    v_ = static_cast<std::int64_t>(u);
  else
    v_ = u;
}

Scalar to_scalar(const Json& v, std::string_view what) {
  switch (v.type()) {
    case Json::value_t::boolean: return Scalar(v.get<bool>());
    case Json::value_t::number_integer: return Scalar(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return Scalar(v.get<std::uint64_t>());
    case Json::value_t::number_float: return Scalar(v.get<double>());
    case Json::value_t::string: return Scalar(v.get_ref<const std::string&>());
    case Json::value_t::array:
    case Json::value_t::object:
      throw std::runtime_error(std::string(what) + ": type '" + (v.is_array() ? "list" : "dict") +
                               "' is not supported");
    default: return Scalar();
  }
}

AsSent as_sent(const Json& value) {
  if (value.is_array()) return AsSent{Scalar(), "list"};
  if (value.is_object()) return AsSent{Scalar(), "dict"};
  // Arrays and objects have returned above, so to_scalar cannot throw its refusal and the empty
  // name is never shown.
  return AsSent{to_scalar(value, ""), nullptr};
}

Json to_json(const Scalar& s) {
  return std::visit([](const auto& x) { return Json(x); }, s.value());
}

}  // namespace tessaro
