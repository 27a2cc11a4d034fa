#include "server/library/page_text.h"

#include <gtest/gtest.h>

#include "common/errors.h"
#include "tests/library/pdf_builder.h"

namespace tessaro::library {
namespace {

using testing::PdfFile;

// Lines of the fixture's text: the first baseline 62 points below the top, the next
// ones 14 points apart, all beginning 50 points from the left.
double baseline(int line) { return 62 + 14 * line; }

bool on_line(const PageBox& b, int line) { return b.y0 < baseline(line) && baseline(line) < b.y1; }

class ReadPage : public ::testing::Test {
 protected:
  static std::string paragraph() {
    std::string text;
    for (int i = 0; i < 10; ++i) text += "line" + std::to_string(i) + " of a paragraph that runs on\n";
    return text;
  }
  void SetUp() override {
    testing::PdfLayout layout;
    layout.pages = {"Hello   World, the first line\nsecond line of the page\n\nafter a gap", paragraph()};
    layout.page_labels = "<< /Nums [0 << /S /r >>] >>";
    file = std::make_unique<PdfFile>(layout);
  }
  PageText read(int page, std::optional<std::string> find = std::nullopt) {
    return read_page(pool, file->path, page, find);
  }
  std::unique_ptr<PdfFile> file;
  PdfPool pool;
};

TEST_F(ReadPage, TextLabelAndSizeOfThePageWithinItsBounds) {
  const PageText p = read(1);
  EXPECT_EQ(p.page, 1);
  EXPECT_EQ(p.label, "i");
  EXPECT_EQ(p.text, "Hello World, the first line\nsecond line of the page\n\nafter a gap");
  EXPECT_EQ(std::make_pair(p.width, p.height), std::make_pair(595.0, 842.0));
  EXPECT_TRUE(p.boxes.empty());
  EXPECT_EQ(read(2).label, "ii");

  auto status = [&](int page, std::chrono::milliseconds limit) {
    try {
      read_page(pool, file->path, page, std::nullopt, limit);
    } catch (const HttpError& e) {
      return e.status;
    }
    return 200;
  };
  const std::chrono::milliseconds enough(10000), none(0);
  EXPECT_EQ(status(0, enough), 404);
  EXPECT_EQ(status(3, enough), 404);
  EXPECT_EQ(status(1, none), 503);
  EXPECT_EQ(status(1, enough), 200);  // the document given back after the abort reads as before
}

TEST_F(ReadPage, BoxesOfTheExcerptOnePerLineWhereItStands) {
  struct Case {
    const char* name;
    std::string find;
    std::vector<int> lines;  // the line of each box, in order
  } cases[] = {
      {"white space and ASCII case do not matter", " hello\tWORLD ", {0}},
      {"across a line break", "first line second", {0, 1}},
      {"across a blank line", "of the page after", {1, 3}},
      {"absent", "nowhere on the page", {}},
      {"only white space", " \n ", {}},
  };
  for (const Case& c : cases) {
    const PageText p = read(1, c.find);
    ASSERT_EQ(p.boxes.size(), c.lines.size()) << c.name;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const PageBox& b = p.boxes[i];
      EXPECT_TRUE(on_line(b, c.lines[i])) << c.name << " box " << i << " at y " << b.y0 << ".." << b.y1;
      EXPECT_TRUE(0 <= b.x0 && b.x0 < b.x1 && b.x1 <= p.width) << c.name;
    }
  }
  // The first box begins where the excerpt does; a box of a following line at its margin.
  const PageText hello = read(1, "Hello");
  ASSERT_EQ(hello.boxes.size(), 1u);
  EXPECT_NEAR(hello.boxes[0].x0, 50, 1);
  EXPECT_GT(read(1, "first line second").boxes[0].x0, hello.boxes[0].x1);
  EXPECT_NEAR(read(1, "first line second").boxes[1].x0, 50, 1);
}

TEST_F(ReadPage, ALongExcerptIsFoundWholeElseByItsStart) {
  // Lines 2 to 8 of the paragraph, cut mid-word at both ends, as chunks are.
  const std::string para = paragraph();
  const std::size_t from = para.find("line2") + 2, to = para.find("line9") - 4;
  const std::string excerpt = para.substr(from, to - from);
  ASSERT_GT(excerpt.size(), 3 * kFindChars);
  const PageText whole = read(2, excerpt);
  ASSERT_EQ(whole.boxes.size(), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(on_line(whole.boxes[static_cast<std::size_t>(i)], i + 2)) << i;

  // Not on the page as a whole: the boxes of its first kFindChars characters, which
  // span two of the paragraph's lines.
  const PageText start = read(2, excerpt + " and then words that are not there");
  ASSERT_EQ(start.boxes.size(), 2u);
  EXPECT_EQ(start.boxes[0], whole.boxes[0]);
  EXPECT_TRUE(on_line(start.boxes[1], 3));
}

TEST(FindNeedles, WhiteSpaceCollapsedAndTheStartCutInCodePoints) {
  const std::string sixty(kFindChars, 'x');
  const struct {
    std::string excerpt, whole, start;
  } cases[] = {
      {"  a \t\n b\u3000c  ", "a b c", "a b c"},
      {sixty + "y", sixty + "y", sixty},
      {sixty.substr(1) + " y", sixty.substr(1) + " y", sixty.substr(1)},  // no trailing space
      {std::string(kFindChars + 5, '\x41'), std::string(kFindChars + 5, 'A'), std::string(kFindChars, 'A')},
      {"\u4E2D\u6587" + sixty, "\u4E2D\u6587" + sixty, "\u4E2D\u6587" + sixty.substr(2)},
      {" \n ", "", ""},
  };
  for (const auto& c : cases) {
    const FindNeedles n = find_needles(c.excerpt);
    EXPECT_EQ(n.whole, c.whole) << c.excerpt;
    EXPECT_EQ(n.start, c.start) << c.excerpt;
  }
}

TEST(PageTextJson, KeysInOrderFiguresRoundedAndNoLabelAsNull) {
  PageText p;
  p.page = 3;
  p.width = 595.276;
  p.height = 841.89;
  p.text = "t";
  p.boxes = {{50, 50.1749, 112.951, 65.2949}};
  EXPECT_EQ(write_json(to_json(p)),
            R"({"page": 3, "label": null, "width": 595.28, "height": 841.89, "text": "t", )"
            R"("boxes": [{"x0": 50.0, "y0": 50.17, "x1": 112.95, "y1": 65.29}]})");
  p.label = "iv";
  EXPECT_EQ(to_json(p)["label"], "iv");
}

}  // namespace
}  // namespace tessaro::library
