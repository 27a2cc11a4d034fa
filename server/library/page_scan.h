#pragma once
// What the loader needs of a page it may have to recognise by OCR: how much of it
// images cover, and the page drawn in grey for the OCR engine. MuPDF calls follow the
// rules of pdf_context.h.
#include "server/library/ocr_engine.h"
#include "server/library/page_bands.h"
#include "server/library/pdf_context.h"

namespace tessaro::library {

// The largest page image drawn for OCR, in pixels: an A3 page at kOcrDpi fits; a
// larger page is drawn at a lower resolution.
inline constexpr double kMaxOcrPixels = 25e6;

// What images 0-based page `i` draws: the share of the page they cover, from 0 to 1
// (overlapping images counted once each, so the sum is held to 1), and the bytes of their
// data as stored (compressed). Scans compress by their ink, so the bytes foretell how long
// OCR takes over a page (on real books its time follows them closely). Both 0 when the
// page cannot be read.
struct PageImages {
  double share = 0;
  double bytes = 0;
};
PageImages page_images(fz_context* ctx, fz_document* doc, int i);

// Owns a grey pixmap of `ctx` (null allowed).
struct GreyPage {
  fz_context* ctx;
  fz_pixmap* pix = nullptr;
  GreyPage(fz_context* c, fz_pixmap* p) : ctx(c), pix(p) {}
  ~GreyPage() { fz_drop_pixmap(ctx, pix); }
  GreyPage(const GreyPage&) = delete;
  GreyPage& operator=(const GreyPage&) = delete;
  GreyImage image() const;
};

// Page `i` (its `band` only) drawn on white in grey at kOcrDpi, or smaller when the whole
// page would exceed kMaxOcrPixels; pix is null when the page cannot be drawn or the
// cookie stopped it.
GreyPage draw_grey(fz_context* ctx, fz_document* doc, int i, fz_cookie* cookie, const PageBand& band = {});

}  // namespace tessaro::library
