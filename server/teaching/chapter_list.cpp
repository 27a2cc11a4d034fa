/*
 * Splits the same joined text in two ways: one copies the pieces untouched, the other returns
 * trimmed views, dropping empties only after trimming because " " becomes empty then.
 */
#include "server/teaching/chapter_list.h"

#include "common/split.h"
#include "common/unicode.h"

namespace tessaro::teaching {

std::vector<std::string> chapter_items(std::string_view joined) {
  return split<std::string>(joined, '|', Empties::drop);
}

std::vector<std::string_view> chapter_match_parts(std::string_view joined) {
  std::vector<std::string_view> parts;
  for (std::string_view piece : split(joined, '|', Empties::keep)) {
    piece = trim(piece);
    if (!piece.empty()) parts.push_back(piece);
  }
  return parts;
}

}  // namespace tessaro::teaching
