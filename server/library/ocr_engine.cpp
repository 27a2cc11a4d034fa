#include "server/library/ocr_engine.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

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

namespace {

std::unique_ptr<tesseract::TessBaseAPI> start_tesseract(const std::string& languages) {
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  // Tesseract's own messages (about missing data, odd images) are not for the console.
  api->SetVariable("debug_file", "/dev/null");
  const std::string dir = tessdata_dir();
  if (api->Init(dir.c_str(), languages.c_str(), tesseract::OEM_DEFAULT) != 0)
    throw std::runtime_error("无法加载文字识别数据（" + languages + "）：" + dir);
  api->SetPageSegMode(tesseract::PSM_AUTO);
  return api;
}

// Recognises what `api` was given; false when the time ran out or Tesseract failed.
bool recognise(tesseract::TessBaseAPI& api, std::chrono::steady_clock::time_point deadline) {
  Stop stop{deadline};
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = should_stop;
  monitor.cancel_this = &stop;
  return api.Recognize(&monitor) == 0 && !stop.stopped;
}

std::string utf8_text(tesseract::TessBaseAPI& api) {
  std::unique_ptr<char[]> utf8(api.GetUTF8Text());
  return utf8 ? std::string(utf8.get()) : std::string();
}

// Below this a word's confidence (0 to 100) is doubted: on real books eng gave a third
// to two thirds of the words of Chinese pages less, and all but a few in a hundred of
// English prose more.
constexpr float kDoubtedWord = 50;

// A line as eng read it.
struct ReadLine {
  std::string text;
  int left = 0, top = 0, right = 0, bottom = 0;
  int words = 0, doubted = 0;
  float confidences = 0;  // its words', summed
  float confidence() const { return words > 0 ? confidences / static_cast<float>(words) : 0; }
  bool doubtful() const { return words > 0 && doubted * 2 >= words; }
};

std::vector<ReadLine> lines_read(tesseract::TessBaseAPI& api) {
  std::vector<ReadLine> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it || it->Empty(tesseract::RIL_WORD)) return lines;
  do {
    if (lines.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
      ReadLine& line = lines.emplace_back();
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (text) line.text = text.get();
      it->BoundingBox(tesseract::RIL_TEXTLINE, &line.left, &line.top, &line.right, &line.bottom);
    }
    ReadLine& line = lines.back();
    const float confidence = it->Confidence(tesseract::RIL_WORD);
    line.confidences += confidence;
    ++line.words;
    line.doubted += confidence < kDoubtedWord ? 1 : 0;
  } while (it->Next(tesseract::RIL_WORD));
  return lines;
}

}  // namespace

OcrEngine::OcrEngine() : api_(start_tesseract(ocr_languages())) {}

OcrEngine::~OcrEngine() {
  api_->End();
  if (latin_) latin_->End();
}

std::optional<std::string> OcrEngine::read(const GreyImage& image, std::chrono::steady_clock::time_point deadline,
                                           ReadAs as) {
  if (as == ReadAs::latin) return read_latin(image, deadline);
  // read_latin leaves it at one line.
  api_->SetPageSegMode(tesseract::PSM_AUTO);
  api_->SetImage(image.pixels, image.width, image.height, 1, image.stride);
  api_->SetSourceResolution(kOcrDpi);
  std::optional<std::string> text;
  // After an early stop nothing is asked for: GetUTF8Text would recognise the page again.
  if (recognise(*api_, deadline)) text = utf8_text(*api_);
  api_->Clear();
  return text;
}

std::optional<std::string> OcrEngine::read_latin(const GreyImage& image,
                                                 std::chrono::steady_clock::time_point deadline) {
  if (!latin_) latin_ = start_tesseract("eng");
  latin_->SetImage(image.pixels, image.width, image.height, 1, image.stride);
  latin_->SetSourceResolution(kOcrDpi);
  const bool done = recognise(*latin_, deadline);
  std::vector<ReadLine> lines = done ? lines_read(*latin_) : std::vector<ReadLine>{};
  latin_->Clear();
  if (!done) return std::nullopt;
  const auto doubtful = std::count_if(lines.begin(), lines.end(), [](const ReadLine& l) { return l.doubtful(); });
  // A page of Chinese text (or of much eng cannot read): read by the full models whole,
  // laid out as they lay it out.
  if (doubtful * 10 > static_cast<long>(lines.size())) return read(image, deadline, ReadAs::any);
  if (doubtful > 0) {
    api_->SetImage(image.pixels, image.width, image.height, 1, image.stride);
    api_->SetSourceResolution(kOcrDpi);
    api_->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    bool in_time = true;
    for (ReadLine& line : lines) {
      if (!line.doubtful()) continue;
      // A little of the page around the line, as Tesseract's own line images have.
      const int pad = std::max(2, (line.bottom - line.top) / 4);
      const int left = std::max(0, line.left - pad), top = std::max(0, line.top - pad);
      const int right = std::min(image.width, line.right + pad), bottom = std::min(image.height, line.bottom + pad);
      api_->SetRectangle(left, top, right - left, bottom - top);
      if (!(in_time = recognise(*api_, deadline))) break;
      // The full models' reading when they are surer of it.
      if (static_cast<float>(api_->MeanTextConf()) > line.confidence()) line.text = utf8_text(*api_);
    }
    api_->Clear();
    if (!in_time) return std::nullopt;
  }
  std::string text;
  for (const ReadLine& line : lines) {
    text += line.text;
    if (text.empty() || text.back() != '\n') text += '\n';
  }
  return text;
}

}  // namespace tessaro::library
