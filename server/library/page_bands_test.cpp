#include "server/library/page_bands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/library/page_scan.h"
#include "tests/library/pdf_builder.h"

namespace tessaro::library {
namespace {

// A white page with black boxes, each {x0, y0, x1, y1} in pixels.
struct Drawn {
  int width, height;
  std::vector<unsigned char> pixels;
  Drawn(int w, int h, const std::vector<std::vector<int>>& boxes) : width(w), height(h), pixels(w * h, 255) {
    for (const auto& b : boxes)
      for (int y = b[1]; y < b[3]; ++y)
        for (int x = b[0]; x < b[2]; ++x) pixels[static_cast<std::size_t>(y * w + x)] = 0;
  }
  GreyImage image() const { return GreyImage{pixels.data(), width, height, width}; }
  bool blank_row(int y) const {
    for (int x = 0; x < width; ++x)
      if (pixels[static_cast<std::size_t>(y * width + x)] != 255) return false;
    return true;
  }
};

// Eight lines of text, 10 rows high and 6 apart, from row 20.
std::vector<std::vector<int>> text_lines(int x0, int x1) {
  std::vector<std::vector<int>> lines;
  for (int k = 0; k < 8; ++k) lines.push_back({x0, 20 + 16 * k, x1, 30 + 16 * k});
  return lines;
}

TEST(PageBands, CutsFallInBlankRowsBetweenLinesIntoBandsOfAboutEqualInk) {
  const Drawn page(200, 160, text_lines(10, 190));
  for (int parts : {2, 3, 4}) {
    const std::vector<PageBand> bands = page_bands(page.image(), parts);
    ASSERT_EQ(bands.size(), static_cast<std::size_t>(parts));
    EXPECT_EQ(bands.front().y0, 0);
    EXPECT_EQ(bands.back().y1, 1);
    double ink = 0;
    for (std::size_t k = 0; k < bands.size(); ++k) {
      ink += bands[k].ink;
      EXPECT_NEAR(bands[k].ink, 1.0 / parts, 0.5 / parts) << parts;
      if (k == 0) continue;
      EXPECT_EQ(bands[k].y0, bands[k - 1].y1);
      EXPECT_TRUE(page.blank_row(static_cast<int>(bands[k].y0 * page.height))) << parts << " " << bands[k].y0;
    }
    EXPECT_NEAR(ink, 1.0, 1e-9);
  }
}

// Eight lines, the fourth of two cells far apart (a formula and its number, say): no cut
// beside it, since OCR reads such a line by the lines around it.
TEST(PageBands, NoCutBesideALineWithAWideGap) {
  std::vector<std::vector<int>> boxes = text_lines(10, 190);
  boxes[3] = {10, 68, 60, 78};
  boxes.push_back({120, 68, 190, 78});
  const Drawn page(200, 160, boxes);
  const std::vector<PageBand> bands = page_bands(page.image(), 2);
  ASSERT_EQ(bands.size(), 2u);
  const int cut = static_cast<int>(bands[1].y0 * page.height);
  EXPECT_TRUE(page.blank_row(cut));
  EXPECT_TRUE(cut < 62 || cut > 84) << cut;  // not in the gaps above or below that line
}

TEST(PageBands, APageThatCannotBeCutStaysWhole) {
  std::vector<std::vector<int>> two_columns = text_lines(10, 90), right = text_lines(110, 190);
  two_columns.insert(two_columns.end(), right.begin(), right.end());
  two_columns.push_back({10, 2, 190, 4});  // a running head across both columns
  std::vector<std::vector<int>> table = text_lines(10, 190);  // four lines of prose, then a table
  for (int k = 4; k < 8; ++k) {
    table[static_cast<std::size_t>(k)][2] = 60;
    table.push_back({120, 20 + 16 * k, 190, 30 + 16 * k});
  }
  struct Case {
    const char* what;
    Drawn page;
    int parts;
  } cases[] = {
      {"one band asked for", Drawn(200, 160, text_lines(10, 190)), 1},
      {"set in two columns", Drawn(200, 160, two_columns), 3},
      {"with a table", Drawn(200, 160, table), 2},
      {"no blank row inside the text", Drawn(200, 160, {{10, 20, 190, 140}}), 3},
      {"a blank page", Drawn(200, 160, {}), 3},
      {"one line with all the ink", Drawn(200, 160, {{10, 20, 190, 60}, {10, 100, 12, 101}}), 2},
  };
  for (const Case& c : cases) {
    const std::vector<PageBand> bands = page_bands(c.page.image(), c.parts);
    ASSERT_EQ(bands.size(), 1u) << c.what;
    EXPECT_EQ(bands[0].y0, 0) << c.what;
    EXPECT_EQ(bands[0].y1, 1) << c.what;
  }
}

// On a drawn scan: the cut falls between its two lines, and each band, drawn at the OCR
// resolution, holds one of them.
TEST(PageBands, AScanIsCutBetweenItsLinesAndEachBandDrawnAlone) {
  const std::string pdf = testing::build_scanned_pdf({{"first line", "second line"}});
  PdfContext c;
  PdfDocument d(c.ctx);
  ASSERT_TRUE(open_pdf_bytes(c.ctx, pdf, &d.doc));
  const std::vector<PageBand> bands = draw_for_bands(c.ctx, d.fz(), 0, 2).cut(2);
  ASSERT_EQ(bands.size(), 2u);
  const GreyPage whole = draw_grey(c.ctx, d.fz(), 0, nullptr);
  ASSERT_NE(whole.pix, nullptr);
  const int height = whole.image().height;
  int rows = 0;
  for (const PageBand& band : bands) {
    const GreyPage part = draw_grey(c.ctx, d.fz(), 0, nullptr, band);
    ASSERT_NE(part.pix, nullptr);
    const GreyImage image = part.image();
    EXPECT_EQ(image.width, whole.image().width);
    EXPECT_NEAR(image.height, (band.y1 - band.y0) * height, 2);
    rows += image.height;
    // Each band has ink of its own.
    bool ink = false;
    for (int y = 0; y < image.height && !ink; ++y)
      for (int x = 0; x < image.width && !ink; ++x) ink = image.pixels[y * image.stride + x] < 128;
    EXPECT_TRUE(ink);
  }
  EXPECT_NEAR(rows, height, 2);
}

// A line of dot leaders runs as far as a line of text, and counts as much, with a tenth of
// the ink; blank rows count nothing.
TEST(PageBands, InkSpanFollowsHowFarLinesRunNotTheirInk) {
  std::vector<std::vector<int>> dots;
  for (int x = 10; x + 2 <= 190; x += 20) dots.push_back({x, 20, x + 2, 30});
  dots.push_back({188, 20, 190, 30});
  const Drawn dotted(200, 60, dots), solid(200, 60, {{10, 20, 190, 30}}), blank(200, 60, {});
  EXPECT_EQ(ink_span(solid.image()), 10 * 180);
  EXPECT_EQ(ink_span(dotted.image()), ink_span(solid.image()));
  EXPECT_EQ(ink_span(blank.image()), 0);
  // Two lines run twice as far as one.
  EXPECT_EQ(ink_span(Drawn(200, 60, {{10, 20, 190, 30}, {10, 40, 190, 50}}).image()), 2 * 10 * 180);
}

}  // namespace
}  // namespace tessaro::library
