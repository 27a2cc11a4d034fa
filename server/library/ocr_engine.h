#pragma once
// Tesseract, read through its C++ API: page images in, text out, Chinese (simplified)
// and English on one page alike.
#include <chrono>
#include <cstdint>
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
// takes whole Chinese lines beside code for English), else chi_sim and eng together;
// as found in the language data's folder `tessdata_dir`.
std::string ocr_languages(const std::string& tessdata_dir);
// The resolution pages are drawn at for OCR.
inline constexpr int kOcrDpi = 300;
// A page OCR has not finished by then is given up.
inline constexpr std::chrono::seconds kOcrPageLimit{60};

// Where the language data is looked for: `prefix` when set and not empty (the value of
// TESSDATA_PREFIX, as for the `tesseract` command), else the folder of Debian's
// tesseract-ocr-* packages.
std::string tessdata_dir(const char* prefix);
// True when the data of chi_sim and eng is in `tessdata_dir`.
bool ocr_available(const std::string& tessdata_dir);
// How many pages are recognised at once: `asked` when it is a number (the value of
// TESSARO_OCR_WORKERS; held to 1 .. the hardware threads), else the hardware threads
// less one, at least 1, so that one core is left for answering other requests.
unsigned ocr_workers(const char* asked);

// A grey page image, one byte per pixel, rows `stride` bytes apart.
struct GreyImage {
  const unsigned char* pixels = nullptr;
  int width = 0, height = 0, stride = 0;
};
// Pixels below this are ink: anything visibly darker than paper, so that a row counts as
// blank only when no stroke, not even the faint edge of a letter drawn small, reaches it.
inline constexpr unsigned char kInk = 224;

// How a page is read.
enum class ReadAs : std::uint8_t {
  // With the models of ocr_languages().
  any,
  // With eng alone, twice as fast on Latin text as the Han script model. The lines it
  // reads with little confidence (Chinese among them) are read again with the models of
  // ocr_languages(), and the whole page when more than a tenth of its lines are.
  latin,
  // The book's script is not known yet: the models of ocr_languages() read a few lines
  // at the top first, and the page is read as Latin when those are in Latin script.
  unknown,
};

// Tesseract with the models of ocr_languages() loaded, and eng alone once a page is to be
// read as Latin; used by one thread at a time.
class OcrEngine {
 public:
  // Loads the models from `tessdata_dir`. Throws std::runtime_error when the language
  // data cannot be loaded.
  explicit OcrEngine(std::string tessdata_dir);
  ~OcrEngine();
  OcrEngine(const OcrEngine&) = delete;
  OcrEngine& operator=(const OcrEngine&) = delete;

  // The text of the image as Tesseract writes it (UTF-8, words apart by spaces, lines
  // by line breaks); nothing when `deadline` passed before the end.
  std::optional<std::string> read(const GreyImage& image, std::chrono::steady_clock::time_point deadline,
                                  ReadAs as = ReadAs::any);

 private:
  std::optional<std::string> read_full(const GreyImage& image, std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> read_latin(const GreyImage& image, std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> read_unknown(const GreyImage& image, std::chrono::steady_clock::time_point deadline);
  tesseract::TessBaseAPI& latin();

  std::string tessdata_dir_;
  std::unique_ptr<tesseract::TessBaseAPI> api_;
  std::unique_ptr<tesseract::TessBaseAPI> latin_;  // loaded when first asked for

};

}  // namespace tessaro::library
