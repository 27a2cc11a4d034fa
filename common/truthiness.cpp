/*
 * Decides by the stored JSON type whether a value counts as false, without converting between
 * types: the text "0" is judged by its length, not as a number.
 */
#include "common/truthiness.h"

namespace tessaro {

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
      // -0.0 equals 0.0 and so counts as false; NaN does not.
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

}  // namespace tessaro
