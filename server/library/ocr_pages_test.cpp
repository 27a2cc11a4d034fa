// Pages of a scan read by OCR, on a tiny image-only PDF drawn at test time.
#include "server/library/ocr_pages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "server/library/ocr_engine.h"
#include "server/library/ocr_text.h"
#include "server/library/ocr_worker.h"
#include "server/library/page_scan.h"
#include "tests/library/pdf_builder.h"
#include "tests/support/temp_db.h"

namespace tessaro::library {
namespace {

const std::vector<std::string> kLines = {"Scanned pages become text", "扫描的教材也能学习"};

// One page, two lines: small enough for Tesseract under the sanitizers.
const std::string& scanned() {
  static const std::string pdf = testing::build_scanned_pdf({kLines});
  return pdf;
}

// The language data installed, as the server finds it.
std::string installed() { return tessdata_dir(std::getenv("TESSDATA_PREFIX")); }

// Pages are read by worker processes started from the server's program, as in the server.
struct TestOcr {
  Ocr ocr;
  explicit TestOcr(std::string program = TESSARO_SERVER_PROGRAM, std::string data = installed())
      : ocr(std::move(program), ocr_workers(std::getenv("TESSARO_OCR_WORKERS")), std::move(data)) {}
  LoadOptions with(UploadProgress* progress) { return LoadOptions{&ocr, progress}; }
};

#define REQUIRE_OCR_DATA()                                                                                  \
  if (!ocr_available(installed()))                                                                          \
  GTEST_SKIP() << "Tesseract's chi_sim and eng data are not in " << installed()                             \
               << " (scripts/setup installs tesseract-ocr-chi-sim and tesseract-ocr-eng)"

TEST(OcrPages, AScannedPageIsReadInChineseAndEnglish) {
  REQUIRE_OCR_DATA();
  TestOcr ocr;
  UploadProgress progress;
  std::vector<Piece> pieces = _load_pdf(scanned(), ocr.with(&progress));
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].page, 1);
  EXPECT_NE(pieces[0].text.find(kLines[0]), std::string::npos) << pieces[0].text;
  EXPECT_NE(pieces[0].text.find(kLines[1]), std::string::npos) << pieces[0].text;
  const UploadStatus s = progress.status();
  EXPECT_EQ(s.pages_total, 1);
  EXPECT_EQ(s.pages_done, 1);
  EXPECT_EQ(s.recognised, 1);
  EXPECT_EQ(s.skipped, 0);
}

// Without the Han script model the page is read by chi_sim and eng together.
TEST(OcrPages, WithoutTheScriptModelChiSimAndEngReadThePage) {
  REQUIRE_OCR_DATA();
  testing::TempDb data(false);
  for (const char* model : {"chi_sim.traineddata", "eng.traineddata"})
    std::filesystem::create_symlink(std::filesystem::path(installed()) / model, data.dir() / model);
  EXPECT_EQ(ocr_languages(data.dir().string()), "chi_sim+eng");
  TestOcr ocr(TESSARO_SERVER_PROGRAM, data.dir().string());
  UploadProgress progress;
  const std::vector<Piece> pieces = _load_pdf(scanned(), ocr.with(&progress));
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_NE(pieces[0].text.find(kLines[0]), std::string::npos) << pieces[0].text;
  EXPECT_NE(pieces[0].text.find(kLines[1]), std::string::npos) << pieces[0].text;
}

// Read as Latin, eng reads the page first; what it cannot read (Chinese) the full models
// read again: one line of a page of English alone, or a Chinese page whole. With the
// script unknown, a page whose first lines are Chinese goes to the full models at once.
TEST(OcrPages, ReadAsLatinLosesNoChineseLine) {
  REQUIRE_OCR_DATA();
  const std::vector<std::string> english = {
      "The mean of a sample is its sum over its size", "A variance is the mean square deviation",
      "Each chapter ends with a few exercises", "Vectors are indexed from one in this language",
      "Missing values are marked as not available", "Functions may return several values at once",
      "Plots are drawn on the current device", "A factor stores categories as integer codes",
      "Lists may hold objects of different kinds", "Data frames are lists of equal columns"};
  std::vector<std::string> mixed = english;
  mixed.insert(mixed.begin() + 5, kLines[1]);
  std::vector<std::string> chinese = {kLines[1], "练习题在每一章的最后"};
  const std::vector<std::string> long_chinese = {kLines[1],       "练习题在每一章的最后", "样本均值是总和除以样本量",
                                                 "方差是离差平方的均值", "向量的下标从一开始",   "缺失值记为不可用",
                                                 "列表可以存放不同的对象", "因子用整数代码存储类别"};
  OcrEngine engine(installed());
  for (const auto& [lines, as] : std::vector<std::pair<const std::vector<std::string>*, ReadAs>>{
           {&mixed, ReadAs::latin},
           {&chinese, ReadAs::latin},
           {&mixed, ReadAs::unknown},
           {&long_chinese, ReadAs::unknown}}) {
    const std::string pdf = testing::build_scanned_pdf({*lines}, 400, 30 + 20.0 * static_cast<double>(lines->size()));
    PdfContext c;
    PdfDocument d(c.ctx);
    ASSERT_TRUE(open_pdf_bytes(c.ctx, pdf, &d.doc));
    const GreyPage page = draw_grey(c.ctx, d.fz(), 0, nullptr);
    ASSERT_NE(page.pix, nullptr);
    const std::optional<std::string> read =
        engine.read(page.image(), std::chrono::steady_clock::now() + kOcrPageLimit, as);
    ASSERT_TRUE(read.has_value());
    const std::string text = tidy_ocr_text(*read);
    for (const std::string& line : *lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n in: " << text;
  }
}

TEST(OcrPages, WithoutOcrOrItsDataThePageStaysEmpty) {
  EXPECT_EQ(_load_pdf(scanned(), LoadOptions{nullptr, nullptr})[0].text, "");

  testing::TempDb empty(false);
  EXPECT_FALSE(ocr_available(empty.dir().string()));
  TestOcr ocr(TESSARO_SERVER_PROGRAM, empty.dir().string());
  EXPECT_FALSE(ocr.ocr.available());
  UploadProgress progress;
  const std::vector<Piece> pieces = _load_pdf(scanned(), ocr.with(&progress));
  EXPECT_EQ(pieces[0].text, "");
  EXPECT_EQ(progress.status().recognised, 0);
}

TEST(OcrPages, ACancelledUploadStopsTheLoader) {
  REQUIRE_OCR_DATA();
  TestOcr ocr;
  UploadProgress progress;
  ASSERT_TRUE(progress.cancel());
  EXPECT_THROW(_load_pdf(scanned(), ocr.with(&progress)), UploadCancelled);
}

// Workers that fail in each way they can: the upload still ends, the pages keep their
// text layer, and only a page a worker died on counts as skipped.
TEST(OcrPages, FailingWorkersLeaveThePagesTheirTextLayer) {
  REQUIRE_OCR_DATA();
  testing::TempDb dir(false);
  const auto script = [&](const std::string& name, const std::string& body) {
    const std::filesystem::path path = dir.dir() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  };
  const std::string two_pages = testing::build_scanned_pdf({kLines, kLines});
  struct Case {
    std::string program;
    int skipped;
  } cases[] = {
      {(dir.dir() / "missing").string(), 0},                          // cannot be started
      {script("exits", "exit 3"), 0},                                 // cannot load the document
      {script("crashes", "printf R >&3\nhead -c 4 <&3 >/dev/null\nkill -KILL $$"), 2},  // dies on each page
      {script("babbles", "printf RX >&3\nsleep 1"), 2},             // answers what no one asked
  };
  for (const Case& c : cases) {
    TestOcr ocr(c.program);
    UploadProgress progress;
    const std::vector<Piece> pieces = _load_pdf(two_pages, ocr.with(&progress));
    const UploadStatus s = progress.status();
    EXPECT_EQ(pieces[0].text, "") << c.program;
    EXPECT_EQ(s.pages_done, 2) << c.program;
    EXPECT_EQ(s.recognised, 0) << c.program;
    EXPECT_EQ(s.skipped, c.skipped) << c.program;
  }
}

// A worker stuck on its page is killed when the upload is cancelled, without waiting for
// the page's time to run out.
TEST(OcrPages, CancellingKillsAStuckWorker) {
  REQUIRE_OCR_DATA();
  testing::TempDb dir(false);
  const std::filesystem::path stuck = dir.dir() / "stuck";
  std::ofstream(stuck) << "#!/bin/sh\nprintf R >&3\nexec sleep 600\n";
  std::filesystem::permissions(stuck, std::filesystem::perms::owner_all);
  TestOcr ocr(stuck.string());
  UploadProgress progress;
  std::thread cancel([&] {
    while (progress.status().stage != UploadStage::recognising) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    progress.cancel();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(_load_pdf(scanned(), ocr.with(&progress)), UploadCancelled);
  cancel.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

}  // namespace
}  // namespace tessaro::library
