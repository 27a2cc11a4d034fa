#pragma once
// What the page view shows beside a drawn page: the page's text, its printed label, its
// size, and where a given excerpt stands on it, to be highlighted.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_writer.h"
#include "server/library/cookie_deadline.h"
#include "server/library/pdf_pool.h"

namespace tessaro::library {

// A rectangle on the page in points, from the page's top-left corner (the corner of
// the drawn image: x0 / width of the page is the fraction of the image's width).
struct PageBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  bool operator==(const PageBox&) const = default;
};

struct PageText {
  int page = 0;                      // 1-based
  std::optional<std::string> label;  // the printed label; none when the PDF has none
  double width = 0, height = 0;      // points
  std::string text;                  // lines in reading order, blocks apart by a blank line
  std::vector<PageBox> boxes;        // where the excerpt looked for stands; empty: nowhere
};

// An excerpt of hundreds of characters stands whole on its page only when MuPDF reads
// every character of it as the loader did; its beginning, this many code points, is
// found nearly always.
inline constexpr std::size_t kFindChars = 60;

// What read_page looks for: the excerpt with its white-space runs as one space and
// trimmed, and the first kFindChars code points of that without a trailing space.
struct FindNeedles {
  std::string whole;
  std::string start;
};
// REQUIRES: `excerpt` is valid UTF-8.
FindNeedles find_needles(std::string_view excerpt);

// Page `page` (1-based, as chunks number them) of the PDF `file`. With `find`, the boxes
// of the first place on the page where the whole excerpt stands, one per line it spans,
// else those of the first place where its start stands; MuPDF's text search matches
// any run of white space to any other and ignores the case of ASCII letters.
// Throws HttpError 404 "页面不存在" for a page outside the document, HttpError 503
// "页面读取超时" when reading its text takes longer than `time_limit`, and
// std::runtime_error with a message when the file cannot be opened or the page cannot
// be read. Thread-safe: works on a document lent by `pool`.
PageText read_page(PdfPool& pool, const std::filesystem::path& file, int page,
                   const std::optional<std::string>& find = std::nullopt,
                   std::chrono::milliseconds time_limit = kPageTimeLimit);

// {"page", "label" (null when none), "width", "height", "text", "boxes": [{"x0", "y0",
// "x1", "y1"}, ...]}, figures rounded to two decimals.
Json to_json(const PageText& page);

}  // namespace tessaro::library
