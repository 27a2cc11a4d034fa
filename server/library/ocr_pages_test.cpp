// Pages of a scan read by OCR, on a tiny image-only PDF drawn at test time.
#include "server/library/ocr_pages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "server/library/ocr_engine.h"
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

#define REQUIRE_OCR_DATA()                                                                                  \
  if (!ocr_available())                                                                                     \
  GTEST_SKIP() << "Tesseract's chi_sim and eng data are not in " << tessdata_dir()                          \
               << " (scripts/setup installs tesseract-ocr-chi-sim and tesseract-ocr-eng)"

TEST(OcrPages, AScannedPageIsReadInChineseAndEnglish) {
  REQUIRE_OCR_DATA();
  UploadProgress progress;
  std::vector<Piece> pieces = _load_pdf(scanned(), LoadOptions{true, &progress});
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
    std::filesystem::create_symlink(std::filesystem::path(tessdata_dir()) / model, data.dir() / model);
  const char* before = std::getenv("TESSDATA_PREFIX");
  const std::string saved = before ? before : "";
  setenv("TESSDATA_PREFIX", data.dir().c_str(), 1);
  const std::string languages = ocr_languages();
  UploadProgress progress;
  const std::vector<Piece> pieces = _load_pdf(scanned(), LoadOptions{true, &progress});
  if (before)
    setenv("TESSDATA_PREFIX", saved.c_str(), 1);
  else
    unsetenv("TESSDATA_PREFIX");
  EXPECT_EQ(languages, "chi_sim+eng");
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_NE(pieces[0].text.find(kLines[0]), std::string::npos) << pieces[0].text;
  EXPECT_NE(pieces[0].text.find(kLines[1]), std::string::npos) << pieces[0].text;
}

TEST(OcrPages, WithoutOcrOrItsDataThePageStaysEmpty) {
  EXPECT_EQ(_load_pdf(scanned(), LoadOptions{false, nullptr})[0].text, "");

  testing::TempDb empty(false);
  const char* before = std::getenv("TESSDATA_PREFIX");
  const std::string saved = before ? before : "";
  setenv("TESSDATA_PREFIX", empty.dir().c_str(), 1);
  EXPECT_FALSE(ocr_available());
  UploadProgress progress;
  const std::vector<Piece> pieces = _load_pdf(scanned(), LoadOptions{true, &progress});
  if (before)
    setenv("TESSDATA_PREFIX", saved.c_str(), 1);
  else
    unsetenv("TESSDATA_PREFIX");
  EXPECT_EQ(pieces[0].text, "");
  EXPECT_EQ(progress.status().recognised, 0);
}

TEST(OcrPages, ACancelledUploadStopsTheLoader) {
  REQUIRE_OCR_DATA();
  UploadProgress progress;
  ASSERT_TRUE(progress.cancel());
  EXPECT_THROW(_load_pdf(scanned(), LoadOptions{true, &progress}), UploadCancelled);
}

}  // namespace
}  // namespace tessaro::library
