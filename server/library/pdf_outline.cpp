/*
 * Flattens a nested outline into one map from page to title, by a recursive walk that hands the
 * current title down into nested lists.
 */
#include "server/library/pdf_outline.h"

#include "common/unicode.h"
#include "common/utf8.h"

namespace tessaro::library {
namespace {

bool starts_with_digit(std::string_view title) {
  if (title.empty()) return false;
  // Decoded to a code point first, since a digit such as U+FF11 takes three bytes in UTF-8.
  std::u32string first = to_u32(cp_prefix(title, 1));
  return !first.empty() && is_unicode_decimal(first[0]);
}

// `current` is taken by value: a title set in a nested list stays inside it.
void walk(const std::vector<OutlineEntry>& entries, std::string current, std::map<int, std::string>& chapters) {
  for (const OutlineEntry& e : entries) {
    if (e.is_list) {
      walk(e.list, current, chapters);
      continue;
    }
    // Skipped before its title is looked at, so an unresolved item cannot rename the pages after
    // it.
    if (e.page < 0) continue;
    std::string title(trim(e.title.value_or("")));
    if (starts_with_digit(title)) current = title;
    chapters[e.page] = current;
  }
}

}  // namespace

std::map<int, std::string> outline_chapters(const std::vector<OutlineEntry>& outline) {
  std::map<int, std::string> chapters;
  walk(outline, "", chapters);
  return chapters;
}

}  // namespace tessaro::library
