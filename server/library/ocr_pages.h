#pragma once
// The pages of a scanned book: a page whose text layer is (nearly) empty while images
// cover most of it is read by OCR instead.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/library/loaders.h"
#include "server/library/upload_progress.h"

namespace tessaro::library {

// A text layer with fewer non-space characters than this may be a scan's.
inline constexpr std::size_t kMinTextChars = 20;
// ... when images cover at least this share of the page.
inline constexpr double kMinImageShare = 0.5;

// The OCR of one server, set up at start-up: the program its workers are started from
// (ocr_worker.h; empty: none can be started), how many pages are recognised at once
// across all uploads (at least 1), the language data's folder (tessdata_dir); and the
// slots of the workers running. Thread-safe. The server's is part of its app::Services.
class Ocr {
 public:
  Ocr(std::string program, unsigned workers, std::string tessdata_dir);
  Ocr(const Ocr&) = delete;
  Ocr& operator=(const Ocr&) = delete;

  const std::string& program() const { return program_; }
  unsigned workers() const { return workers_; }
  const std::string& tessdata_dir() const { return tessdata_dir_; }
  // ocr_available() for its folder.
  bool available() const;

  // A worker's slot, for recognise_pages: waits for a free one; false when `give_up` says
  // so first (it is asked every 100 ms).
  bool take_slot(const std::function<bool()>& give_up);
  // A free slot, without waiting; false when there is none.
  bool try_take_slot();
  void give_back_slot();

 private:
  const std::string program_;
  const unsigned workers_;
  const std::string tessdata_dir_;
  std::mutex mu_;
  std::condition_variable cv_;
  unsigned free_;  // guarded by mu_
};

// Recognises the pages of `pieces` (one per page of the PDF `raw`, text read already)
// whose text has fewer than kMinTextChars non-space characters and which images cover
// for at least kMinImageShare; such a page's text becomes what OCR read, tidied
// (tidy_ocr_text), unless OCR read nothing. Up to ocr.workers() pages at once across
// all uploads, the heaviest first, each in a worker process (ocr_worker.h); when there
// are few pages for the workers, pages are cut into bands read at once (page_bands.h).
// Once the text read shows a book in Latin script, pages are read as Latin (ReadAs).
// A page with a band not recognised within kOcrPageLimit, or whose worker died on it,
// keeps its text and counts as skipped; when no worker can be started the pages keep
// their text. Reports to
// `progress`; throws UploadCancelled once the upload is cancelled (its workers killed).
// REQUIRES: ocr.available().
void recognise_pages(std::string_view raw, std::vector<Piece>& pieces, Ocr& ocr, UploadProgress& progress);

}  // namespace tessaro::library
