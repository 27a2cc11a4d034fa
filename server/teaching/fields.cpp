#include "server/teaching/fields.h"

#include "common/errors.h"

namespace tessaro::teaching {

bool counts_false(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::boolean:
      return !v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<std::int64_t>() == 0;
    case Json::value_t::number_unsigned:
      return v.get<std::uint64_t>() == 0;
    case Json::value_t::number_float:
      return v.get<double>() == 0.0;
    case Json::value_t::string:
      return v.get_ref<const std::string&>().empty();  // Json::empty() is false for every text
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      return v.empty();
    default:
      return true;
  }
}

const Json& member(const Json& body, std::string_view key) {
  static const Json kNull;
  if (!body.is_object()) throw std::runtime_error("request body is not a JSON object");
  const auto it = body.find(key);
  return it == body.end() ? kNull : *it;
}

Json field_or(const Json& body, std::string_view key, const Json& absent) {
  if (!body.is_object()) throw std::runtime_error("request body is not a JSON object");
  const auto it = body.find(key);
  return it == body.end() ? absent : *it;
}

std::string text_field(const Json& body, std::string_view key, std::string_view absent) {
  if (!body.is_object()) throw std::runtime_error("request body is not a JSON object");
  const auto it = body.find(key);
  if (it == body.end()) return std::string(absent);
  if (it->is_null()) return "";
  if (!it->is_string()) throw std::runtime_error("字段 " + std::string(key) + " 应为文本");
  return it->get<std::string>();
}

library::ModelSettings require_model(const store::Store& store, const std::string& course_id, std::string_view unconfigured) {
  auto cfg = library::_course_cfg(store, course_id);
  if (!cfg) throw HttpError(404, "课程不存在");
  if (counts_false(cfg->base_url) || counts_false(cfg->api_key) || counts_false(cfg->model))
    throw HttpError(400, std::string(unconfigured));
  return *cfg;
}

}  // namespace tessaro::teaching
