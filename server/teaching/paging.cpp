/*
 * Turns the paging parameters of a query string into numbers for the list handlers, and throws
 * HttpError 400 for text that is not plain digits. Both readers share one parser that keeps an
 * absent parameter apart from a refused one, so a default applies only to what was not sent.
 */
#include "server/teaching/paging.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "common/errors.h"
#include "common/int_text.h"

namespace tessaro::teaching {
namespace {

std::optional<std::int64_t> count_param(const std::map<std::string, std::string>& query, const char* name,
                                        const char* refusal = "limit 和 offset 应为非负整数") {
  const auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  const std::string_view text = it->second;
  // read_int alone would let blanks, a sign and underscores through.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw HttpError(ErrorCode::bad_request, refusal);
  // Digits alone fail to read only beyond the 64-bit range.
  return read_int(text, Digits::ascii).value_or(std::numeric_limits<std::int64_t>::max());
}

}  // namespace

Page read_page(const std::map<std::string, std::string>& query) {
  return Page{count_param(query, "limit"), count_param(query, "offset").value_or(0)};
}

MessagePage read_message_page(const std::map<std::string, std::string>& query) {
  MessagePage page;
  page.before = count_param(query, "before", kBadBefore);
  const auto limit = count_param(query, "limit", kBadMessageLimit);
  // A number beyond 64 bits has already become the largest one, so this check refuses it, whereas
  // read_page accepts it as a limit.
  if (limit && (*limit < 1 || *limit > kMaxMessagePage)) throw HttpError(ErrorCode::bad_request, kBadMessageLimit);
  page.limit = limit.value_or(kMessagePage);
  return page;
}

}  // namespace tessaro::teaching
