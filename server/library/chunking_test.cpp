#include "server/library/chunking.h"

#include <gtest/gtest.h>

#include "common/utf8.h"

namespace tessaro::library {
namespace {

// Characters numbered by position so a chunk shows where it starts and ends: CJK
// characters make byte and code-point counts differ.
std::string numbered(std::size_t n) {
  std::u32string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char32_t>(0x4E00 + i));
  return to_utf8(s);
}

struct Span {
  std::size_t first, last;  // 1-based positions in the text, inclusive
};

TEST(ChunkText, WindowsOf900EveryHop780) {
  struct Case {
    std::size_t length;
    std::vector<Span> spans;
  } cases[] = {
      {1, {{1, 1}}},
      {900, {{1, 900}}},
      {901, {{1, 900}, {781, 901}}},
      {1000, {{1, 900}, {781, 1000}}},
      {1680, {{1, 900}, {781, 1680}}},
      {1681, {{1, 900}, {781, 1680}, {1561, 1681}}},
  };
  for (const Case& c : cases) {
    const std::u32string text = to_u32(numbered(c.length));
    auto chunks = chunk_text(to_utf8(text));
    ASSERT_EQ(chunks.size(), c.spans.size()) << "length " << c.length;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const Span& s = c.spans[i];
      EXPECT_EQ(chunks[i], to_utf8(text.substr(s.first - 1, s.last - s.first + 1)))
          << "length " << c.length << ", chunk " << i;
    }
  }
}

TEST(ChunkText, TrimsTextAndWindowsAndDropsBlankWindows) {
  EXPECT_TRUE(chunk_text("").empty());
  EXPECT_TRUE(chunk_text(" \n\t\u3000 ").empty());
  EXPECT_EQ(chunk_text("\u3000 hello \n"), std::vector<std::string>{"hello"});

  // A window that is white space only after the first yields nothing; the next
  // window's text is trimmed at its start.
  std::string text = std::string(780, 'a') + std::string(1000, ' ') + "tail";
  auto chunks = chunk_text(text);
  ASSERT_EQ(chunks.size(), 2u);  // [0,900) trimmed, [780,1680) blank, [1560,1784)
  EXPECT_EQ(chunks[0], std::string(780, 'a'));
  EXPECT_EQ(chunks[1], "tail");
}

TEST(ChunkText, KeepsByteOrderMarkAndHonoursOtherSizes) {
  EXPECT_EQ(chunk_text("\uFEFFabc"), std::vector<std::string>{"\uFEFFabc"});
  EXPECT_EQ(chunk_text("abcdefghij", 4, 1), (std::vector<std::string>{"abcd", "defg", "ghij"}));
  EXPECT_THROW(chunk_text("abc", 4, 4), std::invalid_argument);
}

}  // namespace
}  // namespace tessaro::library
