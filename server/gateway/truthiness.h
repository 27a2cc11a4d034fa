#pragma once
// The loose "counts as false" test that request fields and streamed chunks are read with.
#include "common/json_writer.h"

namespace tessaro::gateway {

// True for null, false, the number 0, and an empty text, array or object.
inline bool counts_as_false(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return true;
    case Json::value_t::boolean: return !v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() == 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() == 0;
    case Json::value_t::number_float: return v.get<double>() == 0.0;
    case Json::value_t::string: return v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return v.empty();
    default: return false;
  }
}

}  // namespace tessaro::gateway
