#pragma once
// JSON read by nlohmann's DOM parser with a parse callback: the callback refuses nesting
// beyond the limit and puts back the long strings set aside beforehand. The end of every
// object makes that parser walk the whole enclosing array or object, so text of many small
// objects costs the square of its size. The reference parse_json_setting_aside is checked
// against (same value, same failure, same message) and the baseline its benchmark is
// compared with; not used by the server.
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_writer.h"

namespace tessaro::reference {

namespace callback_detail {

inline bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A string value of the text that parses to itself: its content [from, to), and how many
// string values come before it.
struct LongValue {
  std::size_t from, to, ordinal;
};

// The string values (not keys) of at least `least` characters of printable ASCII but the
// backslash, in the order of the text.
inline std::vector<LongValue> long_plain_values(std::string_view text, std::size_t least) {
  std::vector<LongValue> found;
  std::size_t values = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    bool plain = true;
    std::size_t end = i + 1;
    for (; end < text.size() && text[end] != '"'; ++end) {
      const auto c = static_cast<unsigned char>(text[end]);
      if (c == '\\') {
        plain = false;
        ++end;
      } else if (c < 0x20 || c >= 0x7f) {
        plain = false;
      }
    }
    if (end >= text.size()) break;
    std::size_t next = end + 1;
    while (next < text.size() && json_space(text[next])) ++next;
    if (next >= text.size() || text[next] != ':') {
      if (plain && end - (i + 1) >= least) found.push_back({i + 1, end, values});
      ++values;
    }
    i = end;
  }
  return found;
}

}  // namespace callback_detail

inline Json callback_parse_json(std::string_view text, std::size_t max_depth, std::size_t long_string) {
  using callback_detail::LongValue;
  Json::parser_callback_t limit_depth = nullptr;
  if (max_depth != std::numeric_limits<std::size_t>::max()) {
    limit_depth = [max_depth](int depth, Json::parse_event_t event, Json&) {
      if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
          static_cast<std::size_t>(depth) >= max_depth)
        throw JsonDepthError("JSON 嵌套超过 " + std::to_string(max_depth) + " 层");
      return true;
    };
  }
  const std::vector<LongValue> long_values = callback_detail::long_plain_values(text, long_string);
  try {
    if (long_values.empty()) return Json::parse(text.begin(), text.end(), limit_depth);
    std::string shortened;
    std::size_t from = 0;
    for (const LongValue& v : long_values) {
      shortened.append(text, from, v.from - from);
      from = v.to;
    }
    shortened.append(text, from);
    std::size_t values = 0, next = 0;
    const auto put_back = [&](int depth, Json::parse_event_t event, Json& parsed) {
      if (limit_depth && !limit_depth(depth, event, parsed)) return false;
      if (event != Json::parse_event_t::value || !parsed.is_string()) return true;
      if (next < long_values.size() && long_values[next].ordinal == values) {
        const LongValue& v = long_values[next++];
        parsed = std::string(text.substr(v.from, v.to - v.from));
      }
      ++values;
      return true;
    };
    try {
      return Json::parse(shortened.begin(), shortened.end(), put_back);
    } catch (const Json::exception&) {
      return Json::parse(text.begin(), text.end(), limit_depth);
    }
  } catch (const Json::exception& e) {
    throw std::runtime_error(e.what());
  }
}

}  // namespace tessaro::reference
