#include "server/library/page_render.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/errors.h"
#include "tests/library/pdf_builder.h"

namespace tessaro::library {
namespace {

using tessaro::testing::build_pdf;
using tessaro::testing::PdfFile;
using tessaro::testing::PdfLayout;
using tessaro::testing::write_file;

PdfLayout pages_of_size(double width, double height, int pages = 1) {
  PdfLayout layout;
  layout.pages.assign(static_cast<std::size_t>(pages), "Some text");
  layout.page_width = width;
  layout.page_height = height;
  return layout;
}

// Width and height from the PNG's header chunk, which must come first.
std::pair<int, int> png_size(const std::string& png) {
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  auto be32 = [&](std::size_t at) {
    int v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png.at(at + i));
    return v;
  };
  return {be32(16), be32(20)};
}

// An HttpError's status, or 0 for any other exception.
template <class F>
int error_status(F&& f) {
  try {
    f();
  } catch (const HttpError& e) {
    return e.status;
  } catch (const std::exception&) {
    return 0;
  }
  ADD_FAILURE() << "no exception";
  return -1;
}

TEST(RenderPage, PngOfTheClampedWidthWithTheHeightOfThePagesShape) {
  struct Case {
    double page_w, page_h;
    std::optional<std::int64_t> asked;
    int width;
  } cases[] = {
      {595, 842, std::nullopt, 1000}, {595, 842, 200, 200},   {595, 842, 199, 200},   {595, 842, -5, 200},
      {595, 842, 2000, 2000},         {595, 842, 2001, 2000}, {595, 842, 1 << 30, 2000},
      {2000, 100, 1000, 1000},  // wide: 50 pixels tall
      {100, 10000, 1000, 40},   // tall: drawn 4000 pixels tall, so narrower
  };
  PdfPool pool;
  for (const Case& c : cases) {
    PdfFile file(pages_of_size(c.page_w, c.page_h));
    const PageImage image = render_page(pool, file.path, 1, c.asked);
    const auto [w, h] = png_size(image.png);
    const double want_h = std::min(c.width * c.page_h / c.page_w, double{kMaxPageHeight});
    EXPECT_EQ(w, c.width) << c.page_w << "x" << c.page_h << " asked " << c.asked.value_or(0);
    EXPECT_NEAR(h, want_h, 1.0) << c.page_w << "x" << c.page_h;
    EXPECT_LE(h, kMaxPageHeight);
    EXPECT_EQ(std::make_pair(image.width, image.height), std::make_pair(w, h));
  }
}

TEST(RenderPage, PagesOutsideTheDocumentAndUnreadableFilesAreRefused) {
  PdfPool pool;
  PdfFile file(pages_of_size(595, 842, 2));
  for (int page : {1, 2}) EXPECT_FALSE(render_page(pool, file.path, page, 200).png.empty()) << page;
  for (int page : {0, 3, -1}) EXPECT_EQ(error_status([&] { render_page(pool, file.path, page, 200); }), 404) << page;

  // Neither a missing file nor one that is no PDF is a missing page.
  EXPECT_EQ(error_status([&] { render_page(pool, file.dir.dir() / "gone.pdf", 1, 200); }), 0);
  write_file(file.path, "not a pdf at all");
  EXPECT_EQ(error_status([&] { render_page(pool, file.path, 1, 200); }), 0);
}

TEST(RenderPage, TimeLimitAbortsTheDrawingCleanly) {
  PdfPool pool;
  PdfFile file(pages_of_size(595, 842));
  EXPECT_EQ(error_status([&] { render_page(pool, file.path, 1, 1000, std::chrono::milliseconds(0)); }), 503);

  // A page of a hundred thousand lines takes far longer than the limit to interpret,
  // so the deadline thread stops it on the way.
  PdfLayout heavy;
  heavy.pages = {testing::repeat("A line of text that is drawn again and again\n", 100000)};
  PdfFile slow(heavy);
  EXPECT_EQ(error_status([&] { render_page(pool, slow.path, 1, 1000, std::chrono::milliseconds(5)); }), 503);

  // The documents given back after an abort draw as before.
  EXPECT_FALSE(render_page(pool, file.path, 1, 200).png.empty());
}

TEST(RenderPage, ADrawWaitingForASlotPastTheLimitIsAnsweredAsSlow) {
  PdfPool pool;
  PdfFile file(pages_of_size(595, 842));
  std::vector<std::unique_ptr<RenderSlots::Slot>> taken;
  for (unsigned i = 0; i < pool.renders().capacity(); ++i)
    taken.push_back(std::make_unique<RenderSlots::Slot>(pool.renders(), RenderSlots::Clock::now()));
  EXPECT_EQ(error_status([&] { render_page(pool, file.path, 1, 200, std::chrono::milliseconds(50)); }), 503);
  taken.pop_back();
  EXPECT_FALSE(render_page(pool, file.path, 1, 200, std::chrono::milliseconds(5000)).png.empty());
}

TEST(RenderPage, ConcurrentRendersOfOneBookEachGetADocumentOfTheirOwn) {
  PdfPool pool(2);
  PdfFile file(pages_of_size(595, 842, 4));
  std::vector<std::thread> threads;
  std::vector<int> widths(6);
  for (std::size_t t = 0; t < widths.size(); ++t)
    threads.emplace_back([&, t] {
      widths[t] = png_size(render_page(pool, file.path, static_cast<int>(t % 4) + 1, 300).png).first;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(widths, std::vector<int>(6, 300));
  EXPECT_LE(pool.idle(), 2u);
}

TEST(PdfPool, KeepsIdleDocumentsWithinItsLimitsAndNeverLendsAStaleOne) {
  PdfFile file(pages_of_size(595, 842, 2));
  PdfPool pool(2);
  {
    auto a = pool.take(file.path);
    auto b = pool.take(file.path);  // the first is lent out: another is opened
    auto c = pool.take(file.path);
    EXPECT_NE(&*a, &*b);
    EXPECT_EQ(pool.idle(), 0u);
  }
  EXPECT_EQ(pool.idle(), 2u);  // the third one back is dropped
  const OpenPdf* kept = nullptr;
  {
    auto a = pool.take(file.path);
    kept = &*a;
    EXPECT_EQ(a->pages, 2);
  }
  EXPECT_EQ(&*pool.take(file.path), kept);  // the most recently returned is lent first

  // A file rewritten under the same name: its old documents are not lent again.
  write_file(file.path, build_pdf(pages_of_size(595, 842, 5)));
  EXPECT_EQ(pool.take(file.path)->pages, 5);

  {
    auto out = pool.take(file.path);
    pool.forget_all();
    EXPECT_EQ(pool.idle(), 0u);
  }
  EXPECT_EQ(pool.idle(), 0u);  // lent out while forgotten: dropped on return

  PdfPool tiny(4, 100);  // no file fits its bytes
  tiny.take(file.path);
  EXPECT_EQ(tiny.idle(), 0u);
}

}  // namespace
}  // namespace tessaro::library
