#pragma once
// A scanned page cut into bands across its width, so that several OCR workers can read
// one page. A short book has fewer pages than workers, or not many more, and a worker
// that starts a whole long page last leaves the others idle until it ends; bands of a
// page are read at once instead. Cuts fall only in rows without ink that span the whole
// width, so no line of text is cut, and never on a page laid out in columns or holding a
// table: OCR finds columns and cells from the whole page, and on a band alone it may read
// them in another order.
#include <vector>

#include "server/library/ocr_engine.h"
#include "server/library/pdf_context.h"

namespace tessaro::library {

// A band of a page: from y0 to y1, as shares of the page's height from its top, and the
// share of the page's ink in it.
struct PageBand {
  double y0 = 0, y1 = 1;
  double ink = 1;
};

// The whole page: one band.
inline std::vector<PageBand> whole_page() { return {PageBand{}}; }

// Up to `parts` bands of `page` (a grey image of the whole page, any resolution), of
// about equal ink; one band (the whole page) when it has no ink, is laid out in columns,
// holds a table, or has no blank row where a cut would be.
std::vector<PageBand> page_bands(const GreyImage& page, int parts);

// The resolution pages are drawn at to find their bands.
inline constexpr int kBandDpi = 100;

// How long OCR will take over a page, better than its image's bytes: the widths of its
// rows from their first ink to their last, summed (a dot leader takes as long to read as
// the text beside it, but its image is a few bytes).
double ink_span(const GreyImage& page);

// A page drawn at kBandDpi: its ink_span, and its bands for each count asked for.
struct DrawnPage {
  double span = 0;
  std::vector<std::vector<PageBand>> bands;  // [n - 1]: up to n bands
  const std::vector<PageBand>& cut(int parts) const;  // the whole page past those known
};

// 0-based page `i` drawn at kBandDpi and cut into up to 1 .. `most` bands; span 0 and the
// whole page when it cannot be drawn.
DrawnPage draw_for_bands(fz_context* ctx, fz_document* doc, int i, int most);

}  // namespace tessaro::library
