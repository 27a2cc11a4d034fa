#pragma once
// The pages of a scanned book: a page whose text layer is (nearly) empty while images
// cover most of it is read by OCR instead.
#include <string_view>
#include <vector>

#include "server/library/loaders.h"
#include "server/library/upload_progress.h"

namespace tessaro::library {

// A text layer with fewer non-space characters than this may be a scan's.
inline constexpr std::size_t kMinTextChars = 20;
// ... when images cover at least this share of the page.
inline constexpr double kMinImageShare = 0.5;

// Recognises the pages of `pieces` (one per page of the PDF `raw`, text read already)
// whose text has fewer than kMinTextChars non-space characters and which images cover
// for at least kMinImageShare; such a page's text becomes what OCR read, tidied
// (tidy_ocr_text), unless OCR read nothing. Up to ocr_workers() pages at once across
// all uploads, the heaviest first, each in a worker process (ocr_worker.h); when there
// are few pages for the workers, pages are cut into bands read at once (page_bands.h).
// Once the text read shows a book in Latin script, pages are read as Latin (ReadAs).
// A page with a band not recognised within kOcrPageLimit, or whose worker died on it,
// keeps its text and counts as skipped; when no worker can be started the pages keep
// their text. Reports to
// `progress`; throws UploadCancelled once the upload is cancelled (its workers killed).
// REQUIRES: ocr_available().
void recognise_pages(std::string_view raw, std::vector<Piece>& pieces, UploadProgress& progress);

}  // namespace tessaro::library
