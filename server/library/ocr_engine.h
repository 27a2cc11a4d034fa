#pragma once
// Tesseract, read through its C++ API: page images in, text out, Chinese (simplified)
// and English on one page alike.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tesseract {
class TessBaseAPI;
}

namespace tessaro::library {

// The models read with, as Tesseract's -l names them: the Han (Simplified) script model
// alone when installed (tesseract-ocr-script-hans; it knows Latin letters too, and on
// real books it misreads far fewer characters of both languages than chi_sim+eng, which
// takes whole Chinese lines beside code for English), else chi_sim and eng together.
std::string ocr_languages();
// The resolution pages are drawn at for OCR.
inline constexpr int kOcrDpi = 300;
// A page OCR has not finished by then is given up.
inline constexpr std::chrono::seconds kOcrPageLimit{60};

// Where the language data is looked for: $TESSDATA_PREFIX when set (as for the
// `tesseract` command), else the folder of Debian's tesseract-ocr-* packages.
std::string tessdata_dir();
// True when the data of chi_sim and eng is there.
bool ocr_available();
// How many pages are recognised at once: $TESSARO_OCR_WORKERS when it is a number
// (held to 1 .. the hardware threads), else the hardware threads less one, at least 1,
// so that one core is left for answering other requests.
unsigned ocr_workers();

// A grey page image, one byte per pixel, rows `stride` bytes apart.
struct GreyImage {
  const unsigned char* pixels = nullptr;
  int width = 0, height = 0, stride = 0;
};

// One Tesseract instance with both languages loaded; used by one thread at a time.
class OcrEngine {
 public:
  // Throws std::runtime_error when the language data cannot be loaded.
  OcrEngine();
  ~OcrEngine();
  OcrEngine(const OcrEngine&) = delete;
  OcrEngine& operator=(const OcrEngine&) = delete;

  // The text of the image as Tesseract writes it (UTF-8, words apart by spaces, lines
  // by line breaks); nothing when `deadline` passed before the end.
  std::optional<std::string> read(const GreyImage& image, std::chrono::steady_clock::time_point deadline);

 private:
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

}  // namespace tessaro::library
