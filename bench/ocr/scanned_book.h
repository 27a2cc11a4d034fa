#pragma once
// A real book made into a scan: some of its pages drawn at 300 dpi in grey, kept as PNG
// files for the `tesseract` command and put into a PDF that holds nothing but those
// images, with the text layer of each page as the reference to score OCR against.
#include <filesystem>
#include <string>
#include <vector>

namespace tessaro::bench {

struct ScannedBook {
  std::string pdf;                          // the image-only PDF
  std::vector<std::filesystem::path> pngs;  // one per page, in order
  std::vector<std::string> reference;       // each page's text layer, lines apart by "\n"
  std::vector<int> source_pages;            // 1-based page numbers in the book
};

// `count` pages of the book `file`, spread evenly over those from the tenth on whose text
// layer has at least 400 non-space characters (pages of prose, not figures or blanks);
// the PNG files go into `dir`, named after `name`. Throws with a message on failure.
ScannedBook scan_book(const std::filesystem::path& file, int count, const std::filesystem::path& dir,
                      const std::string& name);

}  // namespace tessaro::bench
