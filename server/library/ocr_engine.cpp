#include "server/library/ocr_engine.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "common/int_text.h"
#include "common/parallel.h"

namespace tessaro::library {
namespace {

// Recognition stops early when the page's time is up. (A cancelled upload kills its
// workers instead.)
struct Stop {
  std::chrono::steady_clock::time_point deadline;
  bool stopped = false;
};

// Tesseract asks this after each word.
bool should_stop(void* data, int /*words*/) {
  auto* stop = static_cast<Stop*>(data);
  if (std::chrono::steady_clock::now() > stop->deadline) stop->stopped = true;
  return stop->stopped;
}

}  // namespace

std::string tessdata_dir() {
  const char* env = std::getenv("TESSDATA_PREFIX");
  if (env && *env) return env;
  return TESSARO_TESSDATA_DIR;
}

bool ocr_available() {
  std::error_code ec;
  const std::filesystem::path dir = tessdata_dir();
  return std::filesystem::is_regular_file(dir / "chi_sim.traineddata", ec) &&
         std::filesystem::is_regular_file(dir / "eng.traineddata", ec);
}

std::string ocr_languages() {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(tessdata_dir()) / "HanS.traineddata", ec)
             ? "HanS"
             : "chi_sim+eng";
}

unsigned ocr_workers() {
  const unsigned cores = hardware_threads();
  if (const char* env = std::getenv("TESSARO_OCR_WORKERS")) {
    try {
      const long long asked = parse_int(env);
      return static_cast<unsigned>(std::clamp<long long>(asked, 1, cores));
    } catch (const std::exception&) {
      // Not a number: the default.
    }
  }
  return std::max(1u, cores - 1);
}

OcrEngine::OcrEngine() : api_(std::make_unique<tesseract::TessBaseAPI>()) {
  // Tesseract's own messages (about missing data, odd images) are not for the console.
  api_->SetVariable("debug_file", "/dev/null");
  const std::string dir = tessdata_dir(), languages = ocr_languages();
  if (api_->Init(dir.c_str(), languages.c_str(), tesseract::OEM_DEFAULT) != 0)
    throw std::runtime_error("无法加载文字识别数据（" + languages + "）：" + dir);
  api_->SetPageSegMode(tesseract::PSM_AUTO);
}

OcrEngine::~OcrEngine() { api_->End(); }

std::optional<std::string> OcrEngine::read(const GreyImage& image, std::chrono::steady_clock::time_point deadline) {
  api_->SetImage(image.pixels, image.width, image.height, 1, image.stride);
  api_->SetSourceResolution(kOcrDpi);
  Stop stop{deadline};
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = should_stop;
  monitor.cancel_this = &stop;
  const int result = api_->Recognize(&monitor);
  std::optional<std::string> text;
  // After an early stop nothing is asked for: GetUTF8Text would recognise the page again.
  if (result == 0 && !stop.stopped) {
    std::unique_ptr<char[]> utf8(api_->GetUTF8Text());
    text = utf8 ? std::string(utf8.get()) : std::string();
  }
  api_->Clear();
  return text;
}

}  // namespace tessaro::library
