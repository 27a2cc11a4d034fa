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

// A page of a session's messages: the newest `limit` of those with ids below `before`
// (all of them when absent), so that the page can go back from the newest.
inline constexpr std::int64_t kMessagePage = 200;
inline constexpr std::int64_t kMaxMessagePage = 1000;
struct MessagePage {
  std::optional<std::int64_t> before;
  std::int64_t limit = kMessagePage;
};
// The page that the query parameters `before` and `limit` ask for; either may be absent.
// Both are written in ASCII digits alone, as read_page reads them. Throws HttpError 400
// kBadBefore for another `before`, kBadMessageLimit for a `limit` that is no count from
// 1 to kMaxMessagePage.
MessagePage read_message_page(const std::map<std::string, std::string>& query);
inline constexpr const char* kBadBefore = "before 应为消息的 id（非负整数）";
inline constexpr const char* kBadMessageLimit = "limit 应为 1 到 1000 之间的整数";

}  // namespace tessaro::teaching
