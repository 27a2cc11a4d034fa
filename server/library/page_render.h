#pragma once
// Pages of a stored PDF drawn as PNG images by MuPDF, bounded in size and in time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "server/library/cookie_deadline.h"
#include "server/library/pdf_pool.h"

namespace tessaro::library {

inline constexpr int kMinPageWidth = 200;
inline constexpr int kMaxPageWidth = 2000;
inline constexpr int kDefaultPageWidth = 1000;
// The tallest image drawn: a page far taller than wide is drawn narrower instead, so
// that no image exceeds kMaxPageWidth x kMaxPageHeight pixels.
inline constexpr int kMaxPageHeight = 4000;

// The width asked for, clamped to [kMinPageWidth, kMaxPageWidth]; kDefaultPageWidth
// when none was asked for.
int page_width(std::optional<std::int64_t> asked);

struct PageImage {
  std::string png;  // the PNG file's bytes
  int width = 0;    // pixels
  int height = 0;
};

// Page `page` (1-based, as chunks number them) of the PDF `file`, drawn on white in
// RGB, page_width(width) pixels wide and as tall as the page's shape makes it, both
// scaled down together when the height would exceed kMaxPageHeight.
// Throws HttpError 404 "页面不存在" for a page outside the document, HttpError 503
// "页面渲染超时" when waiting for a render slot (render_slots.h: as many draws at once as
// cores, at most six) and drawing take longer than `time_limit` together (MuPDF stops soon after),
// and std::runtime_error with a message when the file cannot be opened or the page
// cannot be drawn. Thread-safe: each render works on a document lent by `pool`.
PageImage render_page(PdfPool& pool, const std::filesystem::path& file, int page, std::optional<std::int64_t> width,
                      std::chrono::milliseconds time_limit = kPageTimeLimit);

}  // namespace tessaro::library
