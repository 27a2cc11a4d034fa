#pragma once
// Cutting text at a separator character.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// What becomes of the empty pieces between two separators or at either end.
enum class Empties {
  keep,  // n separators give n + 1 pieces: "" gives {""}, "a||" gives {"a", "", ""}
  drop,  // path-like: "/a//b/" gives {"a", "b"}, "" and "//" give none
};

// The pieces of `s` between the occurrences of `sep`, in order, as `Piece`s built from
// string views into `s` (std::string for copies that outlive it).
template <class Piece = std::string_view>
std::vector<Piece> split(std::string_view s, char sep, Empties empties) {
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i <= s.size();) {
    std::size_t j = s.find(sep, i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i || empties == Empties::keep) pieces.emplace_back(s.substr(i, j - i));
    i = j + 1;
  }
  return pieces;
}

}  // namespace tessaro
