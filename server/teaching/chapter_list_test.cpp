#include "server/teaching/chapter_list.h"

#include <gtest/gtest.h>

namespace tessaro::teaching {
namespace {

// The list shown keeps each stored name as it is; matching trims, so a name padded by
// the model still finds its chapter, and a piece of white space alone names none.
TEST(ChapterList, ShownItemsAndMatchParts) {
  const struct {
    std::string_view joined;
    std::vector<std::string> items;
    std::vector<std::string_view> parts;
  } cases[] = {
      {"", {}, {}},
      {"|", {}, {}},
      {"a||b", {"a", "b"}, {"a", "b"}},
      {" a | b ", {" a ", " b "}, {"a", "b"}},
      {"a| |b", {"a", " ", "b"}, {"a", "b"}},
      {"\u3000第一章\u3000|第二章", {"\u3000第一章\u3000", "第二章"}, {"第一章", "第二章"}},
      {"only", {"only"}, {"only"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chapter_items(c.joined), c.items) << c.joined;
    EXPECT_EQ(chapter_match_parts(c.joined), c.parts) << c.joined;
  }
}

}  // namespace
}  // namespace tessaro::teaching
