/*
 * Runs split over one table in both modes, then checks that string pieces survive their source
 * text.
 */
#include "common/split.h"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

using Pieces = std::vector<std::string_view>;

TEST(Split, KeepOrDropEmptyPieces) {
  const struct {
    std::string_view text;
    // With keep, n separators give n + 1 pieces: "/a//b/" has four, hence five pieces, of which
    // drop leaves two.
    Pieces kept, dropped;
  } cases[] = {
      {"", {""}, {}},
      {"/", {"", ""}, {}},
      {"//", {"", "", ""}, {}},
      {"a", {"a"}, {"a"}},
      {"/a", {"", "a"}, {"a"}},
      {"a/", {"a", ""}, {"a"}},
      {"a/b", {"a", "b"}, {"a", "b"}},
      {"/a//b/", {"", "a", "", "b", ""}, {"a", "b"}},
      {"ab/cd/ef", {"ab", "cd", "ef"}, {"ab", "cd", "ef"}},
      {"中/文", {"中", "文"}, {"中", "文"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split(c.text, '/', Empties::keep), c.kept) << c.text;
    EXPECT_EQ(split(c.text, '/', Empties::drop), c.dropped) << c.text;
  }
}

TEST(Split, CopiesWhenAskedFor) {
  std::vector<std::string> parts;
  {
    const std::string text = "1 Intro|2 Systems||";
    // `text` dies at the closing brace, so views into it would dangle in the comparison below; the
    // std::string pieces own their characters.
    parts = split<std::string>(text, '|', Empties::keep);
  }
  EXPECT_EQ(parts, (std::vector<std::string>{"1 Intro", "2 Systems", "", ""}));
}

}  // namespace
}  // namespace tessaro
