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
#include "server/library/ocr_text.h"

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

std::string tessdata_dir(const char* prefix) {
  if (prefix && *prefix) return prefix;
  return TESSARO_TESSDATA_DIR;
}

bool ocr_available(const std::string& tessdata_dir) {
  std::error_code ec;
  const std::filesystem::path dir = tessdata_dir;
  return std::filesystem::is_regular_file(dir / "chi_sim.traineddata", ec) &&
         std::filesystem::is_regular_file(dir / "eng.traineddata", ec);
}

std::string ocr_languages(const std::string& tessdata_dir) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(tessdata_dir) / "HanS.traineddata", ec)
             ? "HanS"
             : "chi_sim+eng";
}

unsigned ocr_workers(const char* asked) {
  const unsigned cores = hardware_threads();
  if (asked) {
    try {
      const long long n = parse_int(asked);
      return static_cast<unsigned>(std::clamp<long long>(n, 1, cores));
    } catch (const std::exception&) {
      // Not a number: the default.
    }
  }
  return std::max(1u, cores - 1);
}

namespace {

std::unique_ptr<tesseract::TessBaseAPI> start_tesseract(const std::string& dir, const std::string& languages) {
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  // Tesseract's own messages (about missing data, odd images) are not for the console.
  api->SetVariable("debug_file", "/dev/null");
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

// What a page's script is judged by when its book's is not known: its top, down to the
// first blank row after as many rows of ink as two or three lines of body text have at
// kOcrDpi (a running head and the space below it are not enough). A page with less than
// three times that ink is not judged: it would be read nearly twice.
constexpr int kStripInkRows = 100;
bool blank_row(const GreyImage& image, int y) {
  const unsigned char* row = image.pixels + static_cast<std::ptrdiff_t>(y) * image.stride;
  return std::all_of(row, row + image.width, [](unsigned char p) { return p >= kInk; });
}

std::optional<GreyImage> strip_to_judge(const GreyImage& image) {
  int ink = 0, cut = 0;
  for (int y = 0; y < image.height; ++y) {
    if (!blank_row(image, y)) {
      ++ink;
    } else if (ink >= kStripInkRows && cut == 0) {
      cut = y + 1;
    }
  }
  if (cut == 0 || ink < 3 * kStripInkRows) return std::nullopt;
  return GreyImage{image.pixels, image.width, cut, image.stride};
}

// Letters of a few lines, with Han characters no more than one in fifty of them (the
// full models read a stray mark as one now and then).
constexpr std::size_t kLeastLetters = 60;
bool reads_as_latin(const std::string& text) {
  ScriptCount count;
  count.add(text);
  return count.latin >= kLeastLetters && count.han * 50 <= count.latin;
}

long doubtful_lines(const std::vector<ReadLine>& lines) {
  return static_cast<long>(std::count_if(lines.begin(), lines.end(), [](const ReadLine& l) { return l.doubtful(); }));
}

// eng's lines of `image`; nothing when the time ran out.
std::optional<std::vector<ReadLine>> read_lines(tesseract::TessBaseAPI& eng, const GreyImage& image,
                                                std::chrono::steady_clock::time_point deadline) {
  eng.SetImage(image.pixels, image.width, image.height, 1, image.stride);
  eng.SetSourceResolution(kOcrDpi);
  std::optional<std::vector<ReadLine>> lines;
  if (recognise(eng, deadline)) lines = lines_read(eng);
  eng.Clear();
  return lines;
}

}  // namespace

OcrEngine::OcrEngine(std::string tessdata_dir)
    : tessdata_dir_(std::move(tessdata_dir)), api_(start_tesseract(tessdata_dir_, ocr_languages(tessdata_dir_))) {}

OcrEngine::~OcrEngine() {
  api_->End();
  if (latin_) latin_->End();
}

tesseract::TessBaseAPI& OcrEngine::latin() {
  if (!latin_) latin_ = start_tesseract(tessdata_dir_, "eng");
  return *latin_;
}

std::optional<std::string> OcrEngine::read(const GreyImage& image, std::chrono::steady_clock::time_point deadline,
                                           ReadAs as) {
  switch (as) {
    case ReadAs::latin:
      return read_latin(image, deadline);
    case ReadAs::unknown:
      return read_unknown(image, deadline);
    case ReadAs::any:
      break;
  }
  return read_full(image, deadline);
}

std::optional<std::string> OcrEngine::read_full(const GreyImage& image,
                                                std::chrono::steady_clock::time_point deadline) {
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

std::optional<std::string> OcrEngine::read_unknown(const GreyImage& image,
                                                   std::chrono::steady_clock::time_point deadline) {
  const std::optional<GreyImage> strip = strip_to_judge(image);
  if (!strip) return read_full(image, deadline);
  // Read by the full models, since eng reads code in a Chinese book as well as English:
  // what they read tells the script.
  const std::optional<std::string> top = read_full(*strip, deadline);
  if (!top) return std::nullopt;
  // The strip is read again with the page: read apart, a page set in columns would come
  // out in another order.
  return reads_as_latin(*top) ? read_latin(image, deadline) : read_full(image, deadline);
}

std::optional<std::string> OcrEngine::read_latin(const GreyImage& image,
                                                 std::chrono::steady_clock::time_point deadline) {
  std::optional<std::vector<ReadLine>> read = read_lines(latin(), image, deadline);
  if (!read) return std::nullopt;
  std::vector<ReadLine>& lines = *read;
  const long doubtful = doubtful_lines(lines);
  // A page of Chinese text (or of much eng cannot read): read by the full models whole,
  // laid out as they lay it out.
  if (doubtful * 10 > static_cast<long>(lines.size())) return read_full(image, deadline);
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
