#include "server/library/ocr_pages.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "common/parallel.h"
#include "server/library/cookie_deadline.h"
#include "server/library/ocr_text.h"
#include "server/library/page_scan.h"

namespace tessaro::library {
namespace {

// The workers of all uploads together stay within ocr_workers(): a second upload's
// workers wait for the first one's to finish.
class Slots {
 public:
  // Waits for a free slot; false when `give_up` says so first (it is asked every 100 ms).
  template <class GiveUp>
  bool take(GiveUp give_up) {
    std::unique_lock lock(mu_);
    while (free_ == 0) {
      if (give_up()) return false;
      cv_.wait_for(lock, std::chrono::milliseconds(100));
    }
    --free_;
    return true;
  }
  void give_back() {
    {
      std::lock_guard lock(mu_);
      ++free_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  unsigned free_ = ocr_workers();  // guarded by mu_
};

Slots& slots() {
  static Slots s;
  return s;
}

// OCR shares the machine with the requests being answered meanwhile: they go first.
void lower_priority() {
#ifdef __linux__
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5);
#endif
}

// Tesseract and its image library allocate and free buffers of megabytes for every
// line. Above glibc's thresholds each is a fresh mapping (or a heap shrunk and grown
// again), whose first writes fault page by page, and in a process of many workers each
// such fault and unmapping flushes the TLB of every core running one: 14 workers spent
// most of their time there and reached barely a quarter of 14 tesseract commands. Such
// buffers come from the heap instead (32 MB is the most glibc takes), so pages are reused;
// what is left over is given back once the pages are done.
void keep_large_buffers() {
#ifdef __GLIBC__
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
  });
#endif
}

void give_back_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// One page: kept when images do not cover enough of it, skipped when it cannot be
// drawn or read in time; `text` is set when it was recognised.
PageOutcome recognise(fz_context* ctx, fz_document* doc, int i, std::optional<OcrEngine>& engine,
                      const UploadProgress& progress, std::string& text) {
  if (image_coverage(ctx, doc, i) < kMinImageShare) return PageOutcome::kept;
  // Made on the first page that needs it: loading the models takes a while, and most
  // nearly empty pages of a book with a text layer are blank, not scanned.
  if (!engine) engine.emplace();
  const auto deadline = std::chrono::steady_clock::now() + kOcrPageLimit;
  fz_cookie cookie{};
  GreyPage grey{ctx, nullptr};
  {
    CookieDeadline limit(cookie, std::chrono::duration_cast<std::chrono::milliseconds>(kOcrPageLimit));
    GreyPage drawn = draw_grey(ctx, doc, i, &cookie);
    std::swap(grey.pix, drawn.pix);
  }
  if (!grey.pix) return aborted(cookie) ? PageOutcome::skipped : PageOutcome::kept;
  std::optional<std::string> read = engine->read(grey.image(), deadline, progress.cancel_flag());
  if (!read) return PageOutcome::skipped;
  std::string tidy = tidy_ocr_text(*read);
  if (tidy.empty()) return PageOutcome::kept;
  text = std::move(tidy);
  return PageOutcome::recognised;
}

}  // namespace

void recognise_pages(std::string_view raw, std::vector<Piece>& pieces, UploadProgress& progress) {
  std::vector<int> todo;
  for (std::size_t i = 0; i < pieces.size(); ++i)
    if (non_space_count(pieces[i].text) < kMinTextChars) todo.push_back(static_cast<int>(i));
  if (todo.empty()) return;
  progress.begin_recognising(static_cast<int>(todo.size()));
  keep_large_buffers();
  const int count = static_cast<int>(todo.size());
  std::atomic<int> next{0};
  std::vector<unsigned char> done(todo.size(), 0);
  const auto no_work = [&] { return progress.cancelled() || next.load() >= count; };

  run_parallel(std::min<std::size_t>(ocr_workers(), todo.size()), [&](std::size_t) {
    if (!slots().take(no_work)) return;
    struct Slot {
      ~Slot() { slots().give_back(); }
    } slot;
    lower_priority();
    try {
      PdfContext c;
      PdfDocument d(c.ctx);
      int pages = 0;
      char message[16];
      if (open_pdf(c.ctx, reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), &d.doc, &pages, message,
                   sizeof message) != OpenResult::ok ||
          pages != static_cast<int>(pieces.size()))
        return;
      std::optional<OcrEngine> engine;
      while (!progress.cancelled()) {
        const int k = next.fetch_add(1);
        if (k >= count) return;
        const int i = todo[static_cast<std::size_t>(k)];
        std::string text;
        const PageOutcome outcome = recognise(c.ctx, d.fz(), i, engine, progress, text);
        if (outcome == PageOutcome::recognised) pieces[static_cast<std::size_t>(i)].text = std::move(text);
        done[static_cast<std::size_t>(k)] = 1;
        progress.page_checked(outcome);
      }
    } catch (const std::exception&) {
      // A worker without a document or an engine leaves its pages to the others.
    }
  });
  give_back_memory();
  progress.check_cancelled();
  // Pages no worker could take keep their text layer, as without OCR.
  for (std::size_t k = 0; k < done.size(); ++k)
    if (!done[k]) progress.page_checked(PageOutcome::kept);
}

}  // namespace tessaro::library
