#pragma once
// Long lists answered a page at a time.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tessaro::teaching {

// At most `limit` items (no bound when absent) after the first `offset` are skipped.
struct Page {
  std::optional<std::int64_t> limit;
  std::int64_t offset = 0;
};

// The page that the query parameters `limit` and `offset` ask for; either may be absent.
// Each must be written in ASCII digits alone ("05" is 5; "+5", " 5", "5.0" and "-1" are
// refused); a number beyond the 64-bit range reads as the largest one, which no list
// reaches. Throws HttpError 400 "limit 和 offset 应为非负整数" for any other value.
Page read_page(const std::map<std::string, std::string>& query);

}  // namespace tessaro::teaching
