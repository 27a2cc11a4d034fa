#pragma once
// The chapters of an attempt or a review card, stored as one text with the chapter
// names joined by "|". Two readings, each kept where it has always been used.
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::teaching {

// The names to show: the pieces between the separators as stored, empty pieces left out,
// white space kept ("a||b" gives {"a", "b"}, " a | b " gives {" a ", " b "}, "" and "|"
// give none).
std::vector<std::string> chapter_items(std::string_view joined);

// The names to match against a course's catalogue: each piece trimmed of Unicode white
// space, the ones that are then empty left out (" a | b " gives {"a", "b"}). The views
// point into `joined`.
std::vector<std::string_view> chapter_match_parts(std::string_view joined);

}  // namespace tessaro::teaching
