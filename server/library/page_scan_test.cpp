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
  Opened scan(testing::build_scanned_pdf({{"one line"}, {"one line", "and more", "lines of ink", "to read"}}));
  const PageImages light = page_images(scan.c.ctx, scan.d.fz(), 0), heavy = page_images(scan.c.ctx, scan.d.fz(), 1);
  EXPECT_NEAR(light.share, 1.0, 1e-6);
  EXPECT_GT(light.bytes, 0);
  EXPECT_GT(heavy.bytes, light.bytes);  // more ink, more to read
  testing::PdfLayout text;
  text.pages = {"only text here"};
  Opened plain(testing::build_pdf(text));
  for (int page : {0, 5}) {  // a text page, and no such page
    const PageImages none = page_images(plain.c.ctx, plain.d.fz(), page);
    EXPECT_EQ(none.share, 0.0);
    EXPECT_EQ(none.bytes, 0.0);
  }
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
