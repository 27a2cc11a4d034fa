#include "server/teaching/paging.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "common/errors.h"
#include "common/int_text.h"

namespace tessaro::teaching {
namespace {

std::optional<std::int64_t> count_param(const std::map<std::string, std::string>& query, const char* name) {
  const auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  const std::string_view text = it->second;
  // read_int alone would let blanks, a sign and underscores through.
  const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  IntTextError why{};
  const auto value = digits ? read_int(text, Digits::ascii, &why) : std::nullopt;
  if (value) return value;
  if (digits && why == IntTextError::out_of_range) return std::numeric_limits<std::int64_t>::max();
  throw HttpError(400, "limit 和 offset 应为非负整数");
}

}  // namespace

Page read_page(const std::map<std::string, std::string>& query) {
  return Page{count_param(query, "limit"), count_param(query, "offset").value_or(0)};
}

}  // namespace tessaro::teaching
