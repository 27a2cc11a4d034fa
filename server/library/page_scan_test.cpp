#include "server/library/page_scan.h"

#include <gtest/gtest.h>

#include "tests/library/pdf_builder.h"

namespace tessaro::library {
namespace {

struct Opened {
  PdfContext c;
  PdfDocument d{c.ctx};
  explicit Opened(const std::string& pdf) : bytes(pdf) {
    int pages = 0;
    char message[128];
    EXPECT_EQ(open_pdf(c.ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &d.doc, &pages,
                       message, sizeof message),
              OpenResult::ok);
  }
  std::string bytes;
};

TEST(PageScan, ImagesCoverAScanButNotATextPage) {
  Opened scan(testing::build_scanned_pdf({{"one line"}}));
  EXPECT_NEAR(image_coverage(scan.c.ctx, scan.d.fz(), 0), 1.0, 1e-6);
  testing::PdfLayout text;
  text.pages = {"only text here"};
  Opened plain(testing::build_pdf(text));
  EXPECT_EQ(image_coverage(plain.c.ctx, plain.d.fz(), 0), 0.0);
  EXPECT_EQ(image_coverage(plain.c.ctx, plain.d.fz(), 5), 0.0);  // no such page
}

TEST(PageScan, PagesAreDrawnAt300DpiUnlessThatWouldExceedTheCap) {
  struct Case {
    double width, height;  // points
    int pixels_wide;       // expected, give or take a pixel
  } cases[] = {
      {595, 842, 2479},      // A4 at 300 dpi
      {842, 1191, 3508},     // A3: 17 million pixels still fit
      {1190, 1684, 4203},    // A2: 35 million at 300 dpi, drawn smaller
      {6000, 6000, 5000},    // a poster: held to 25 million pixels
  };
  for (const Case& k : cases) {
    testing::PdfLayout layout;
    layout.pages = {"x"};
    layout.page_width = k.width;
    layout.page_height = k.height;
    Opened pdf(testing::build_pdf(layout));
    GreyPage grey = draw_grey(pdf.c.ctx, pdf.d.fz(), 0, nullptr);
    ASSERT_NE(grey.pix, nullptr);
    const GreyImage image = grey.image();
    EXPECT_NEAR(image.width, k.pixels_wide, 1) << k.width;
    EXPECT_LE(static_cast<double>(image.width) * image.height, kMaxOcrPixels * 1.001) << k.width;
    EXPECT_GE(image.stride, image.width);
  }
}

}  // namespace
}  // namespace tessaro::library
