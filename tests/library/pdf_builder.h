#pragma once
// Small PDFs written at test time: pages of Helvetica text, an outline tree, page
// labels, and the faults a damaged file may carry.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_db.h"

namespace tessaro::testing {

struct PdfOutlineItem {
  std::string title;  // UTF-8; written as UTF-16BE so any character survives
  int page = -1;      // 0-based destination; -1: no destination; beyond the last page: a bare
                      // page number, which cannot be resolved
  std::vector<PdfOutlineItem> children;
  bool untitled = false;  // no /Title at all
};

enum class OutlineFault {
  none,
  sibling_cycle,  // the last top-level item's /Next leads back to the first
  child_cycle,    // the first item's first child has the first item as its /First
};

struct PdfLayout {
  // One entry per page; "\n" starts a new text line. ASCII (WinAnsi) only.
  std::vector<std::string> pages;
  std::vector<PdfOutlineItem> outline;
  OutlineFault fault = OutlineFault::none;
  // > 0: instead of `outline`, one chain of items nested this deep, all on page 0.
  int outline_depth = 0;
  // The size of every page in points. Text begins 50 points from the left and its first
  // baseline 62 points below the top, in 11-point Helvetica with lines 14 points apart.
  double page_width = 595, page_height = 842;
  // The catalogue's /PageLabels as PDF object text ("" for none), and objects written
  // after all others; in both, "{N}" stands for a reference to extra_objects[N].
  std::string page_labels;
  std::vector<std::string> extra_objects;
};

// A well-formed PDF file (correct cross-reference table) for `layout`.
std::string build_pdf(const PdfLayout& layout);

// The CJK font of Debian's fonts-noto-cjk; Noto Sans CJK SC is face kCjkFontFace in it.
inline constexpr const char* kCjkFontFile = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
inline constexpr int kCjkFontFace = 2;

// A PDF like a scan: each page `width` x `height` points holding one grey image, 300
// dots per inch, of its lines (UTF-8, Chinese included) drawn in black on white with
// the CJK font at 12 points (a book's size, which Tesseract reads best), 20 points
// apart; no text layer. Throws when the font is
// missing or MuPDF fails.
std::string build_scanned_pdf(const std::vector<std::vector<std::string>>& pages, double width = 400,
                              double height = 120);

// `pdf` re-saved encrypted (AES-128) with a non-empty user password.
std::string encrypt_pdf(const std::string& pdf, const std::string& user_password);

// The same text `n` times over; handy for pages and files of a given length.
std::string repeat(const std::string& text, int n);

// `bytes` written to `path`, replacing what was there.
void write_file(const std::filesystem::path& path, const std::string& bytes);

// A PDF of `layout` as the file `path` in a scratch folder, removed with the object.
struct PdfFile {
  TempDb dir{false};
  std::filesystem::path path = dir.dir() / "book.pdf";
  explicit PdfFile(const PdfLayout& layout) { write_file(path, build_pdf(layout)); }
};

}  // namespace tessaro::testing
