#include "server/library/ocr_pages.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/parallel.h"
#include "server/library/ocr_text.h"
#include "server/library/ocr_worker.h"
#include "server/library/page_bands.h"
#include "server/library/page_scan.h"

namespace tessaro::library {
namespace {

// A slot held for as long as its holder lives.
struct SlotHold {
  Ocr& ocr;
  explicit SlotHold(Ocr& o) : ocr(o) {}
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;
  ~SlotHold() { ocr.give_back_slot(); }
};

// A band of a page to recognise and how much work it foretells.
struct Planned {
  std::size_t page;  // index into the pages planned
  std::size_t band;  // index into that page's bands
  PageBand area;
  double work;
};

// A page being recognised, band by band.
struct PageRead {
  int piece = 0;
  int bands = 0, done = 0;
  bool skipped = false, recognised = false;
  double work = 0;
  std::vector<std::string> texts;  // by band, as read
};

// A page's own cost (finding its lines, the model's start), in the bytes of image data
// that take as long to read.
constexpr double kPageWork = 64 * 1024;
// A page is cut into bands when that gives each worker about this many pieces of work.
constexpr double kPiecesPerWorker = 4;
// More bands than this would cost more in drawing the page again than they gain.
constexpr int kMostBands = 4;

// Into how many bands a page of `work` is cut, out of `total` for `workers`: none when the
// book has pages enough to keep them busy to the end.
int bands_for(double work, double total, unsigned workers) {
  const double piece = total / (workers * kPiecesPerWorker);
  const int most = std::min(kMostBands, static_cast<int>(workers));  // one worker gains nothing
  return piece > 0 ? std::clamp(static_cast<int>(std::lround(work / piece)), 1, most) : 1;
}

// Runs `job(k)` for k in [0, n) on up to `workers` threads, each with the document open.
template <class Job>
void over_pages(std::string_view raw, std::size_t n, unsigned workers, UploadProgress& progress, Job job) {
  std::atomic<std::size_t> next{0};
  run_parallel(std::min<std::size_t>(workers, n), [&](std::size_t) {
    PdfContext c;
    PdfDocument d(c.ctx);
    if (!open_pdf_bytes(c.ctx, raw, &d.doc)) return;
    for (std::size_t k; !progress.cancelled() && (k = next.fetch_add(1)) < n;) job(c.ctx, d.fz(), k);
  });
  progress.check_cancelled();
}

// The pages of `todo` that images cover, cut into bands when there are few, heaviest
// first: handing out the longest work first keeps the workers busy to the end (the last
// to start is short). The others are done: they keep their text layer.
std::vector<Planned> plan(std::string_view raw, const std::vector<int>& todo, std::vector<PageRead>& pages,
                          unsigned workers, UploadProgress& progress) {
  std::vector<PageImages> found(todo.size());
  over_pages(raw, todo.size(), workers, progress,
             [&](fz_context* ctx, fz_document* doc, std::size_t k) { found[k] = page_images(ctx, doc, todo[k]); });
  double total = 0;
  for (std::size_t k = 0; k < todo.size(); ++k) {
    if (found[k].share < kMinImageShare) {
      progress.page_checked(PageOutcome::kept);
      continue;
    }
    PageRead page;
    page.piece = todo[k];
    page.work = found[k].bytes + kPageWork;
    pages.push_back(page);
    total += page.work;
  }
  // A short book, whose pages are to be cut, is drawn small first; a long book's pages
  // keep their image bytes as their work, and are read whole. How far a page's lines run
  // then gives it its share of the work, and its bands: image bytes misjudge a page of dot
  // leaders, and a page that starts late and reads long leaves the workers idle at the end.
  std::vector<std::vector<PageBand>> bands(pages.size(), whole_page());
  const bool short_book = std::any_of(pages.begin(), pages.end(),
                                      [&](const PageRead& p) { return bands_for(p.work, total, workers) > 1; });
  if (short_book) {
    std::vector<DrawnPage> drawn(pages.size());
    over_pages(raw, pages.size(), workers, progress, [&](fz_context* ctx, fz_document* doc, std::size_t k) {
      drawn[k] = draw_for_bands(ctx, doc, pages[k].piece, std::min(kMostBands, static_cast<int>(workers)));
    });
    double spans = 0;
    for (const DrawnPage& d : drawn) spans += d.span;
    const double images = total - kPageWork * static_cast<double>(pages.size());
    for (std::size_t k = 0; k < pages.size(); ++k) {
      if (spans > 0) pages[k].work = images * drawn[k].span / spans + kPageWork;
      bands[k] = drawn[k].cut(bands_for(pages[k].work, total, workers));
    }
  }
  std::vector<Planned> out;
  for (std::size_t k = 0; k < pages.size(); ++k) {
    PageRead& page = pages[k];
    page.bands = static_cast<int>(bands[k].size());
    page.texts.resize(bands[k].size());
    const double image = page.work - kPageWork;
    for (std::size_t b = 0; b < bands[k].size(); ++b)
      out.push_back({k, b, bands[k][b], image * bands[k][b].ink + kPageWork});
  }
  std::stable_sort(out.begin(), out.end(), [](const Planned& a, const Planned& b) { return a.work > b.work; });
  progress.expect_work(total);
  return out;
}

// A worker and what it is doing.
struct Running {
  explicit Running(Ocr& ocr) : slot(ocr) {}
  SlotHold slot;  // given back once the worker is gone (members end in reverse)
  std::unique_ptr<OcrWorker> worker;
  bool ready = false;
  std::optional<std::size_t> task;  // index into the plan
  std::chrono::steady_clock::time_point since{};
};

// The workers of one upload.
struct Crew {
  Ocr& ocr;
  std::list<Running> running;
  int failed_starts = 0;

  explicit Crew(Ocr& o) : ocr(o) {}
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  ~Crew() { dismiss(false); }

  // Tells all to end at once, rather than one after another as they are reaped, and reaps
  // them; those of a cancelled upload, and any still loading the models, are killed: they
  // have nothing to finish.
  void dismiss(bool cancelled) {
    for (Running& r : running) {
      if (cancelled || !r.ready) r.worker->kill();
      r.worker->let_go();
    }
    running.clear();
  }

  // Starts workers until `want` run or no slot is free; the first waits for a slot when
  // `wait` says so, until the upload is cancelled.
  void grow(const SharedPdf& pdf, std::size_t want, bool wait, UploadProgress& progress);
  // Ends workers until no more than `most` are left.
  void shrink(std::size_t most) {
    for (; running.size() > most; running.pop_back()) running.back().worker->kill();
  }
};

// Workers that die before they are ready: after this many no more are started.
constexpr int kMaxFailedStarts = 3;

void Crew::grow(const SharedPdf& pdf, std::size_t want, bool wait, UploadProgress& progress) {
  while (failed_starts < kMaxFailedStarts && running.size() < want) {
    const bool waits = wait && running.empty();
    if (!(waits ? ocr.take_slot([&] { return progress.cancelled(); }) : ocr.try_take_slot())) break;
    running.emplace_back(ocr);
    try {
      running.back().worker = std::make_unique<OcrWorker>(pdf, ocr.program(), ocr.tessdata_dir());
    } catch (const std::exception&) {
      running.pop_back();
      ++failed_starts;
    }
  }
}

// Far past the worker's own limit on a page it is taken for stuck.
constexpr auto kStuckAfter = kOcrPageLimit + std::chrono::seconds(15);

// Hands the planned bands to worker processes, up to crew.ocr.workers() of them across all
// uploads, and takes in what they read; a page is done once all its bands are. Until what
// was read tells the book's script, each worker judges its band's by a few lines; once it
// shows a book in Latin script, the bands still to come are read as Latin, but for the
// last; Han characters read later (a page eng could not read goes to the full models)
// end that.
void read_in_workers(const SharedPdf& pdf, Crew& crew, std::vector<Piece>& pieces, std::vector<PageRead>& pages,
                     const std::vector<Planned>& planned, UploadProgress& progress) {
  std::deque<std::size_t> queue;
  for (std::size_t k = 0; k < planned.size(); ++k) queue.push_back(k);
  std::list<Running>& running = crew.running;
  int& failed_starts = crew.failed_starts;
  ScriptCount seen;
  const std::size_t most = std::min<std::size_t>(crew.ocr.workers(), planned.size());
  crew.shrink(most);  // started for more pages than are to be read
  const auto finish = [&](Running& r, PageOutcome outcome, std::string text) {
    const Planned& p = planned[*r.task];
    PageRead& page = pages[p.page];
    r.task.reset();
    seen.add(text);
    page.texts[p.band] = std::move(text);
    page.skipped = page.skipped || outcome == PageOutcome::skipped;
    page.recognised = page.recognised || outcome == PageOutcome::recognised;
    if (++page.done < page.bands) return;
    // A band given up gives up its page: the page keeps its text layer, as a whole.
    if (page.skipped) {
      progress.page_checked(PageOutcome::skipped, page.work);
      return;
    }
    std::string raw;
    for (const std::string& t : page.texts) raw += t + "\n";
    std::string tidied = tidy_ocr_text(raw);
    const bool read = page.recognised && !tidied.empty();
    if (read) pieces[static_cast<std::size_t>(page.piece)].text = std::move(tidied);
    progress.page_checked(read ? PageOutcome::recognised : PageOutcome::kept, page.work);
  };
  while (!progress.cancelled()) {
    std::size_t busy = 0;
    for (const Running& r : running) busy += r.task ? 1 : 0;
    if (queue.empty() && busy == 0) break;
    // More workers while pages wait for one and slots are free; the first is waited for.
    crew.grow(pdf, std::min(most, busy + queue.size()), true, progress);
    if (running.empty()) break;
    const auto now = std::chrono::steady_clock::now();
    for (Running& r : running)
      if (!r.task && !queue.empty()) {
        r.task = queue.front();
        queue.pop_front();
        r.since = now;
        const Planned& p = planned[*r.task];
        // The last bands are read by the full models alone: one that eng cannot read would
        // be read twice at the end, with no other band left to read meanwhile.
        ReadAs as = ReadAs::any;
        if (queue.size() >= most)
          as = !script_known(seen) ? ReadAs::unknown : in_latin_script(seen) ? ReadAs::latin : ReadAs::any;
        // A worker gone is found by the poll below.
        r.worker->ask(pages[p.page].piece, p.area, as);
      }
    std::vector<pollfd> fds;
    for (const Running& r : running) fds.push_back({r.worker->fd(), POLLIN, 0});
    if (poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) break;
    std::size_t k = 0;
    for (auto it = running.begin(); it != running.end(); ++k) {
      Running& r = *it;
      bool gone = false;
      if (fds[k].revents != 0) {
        WorkerReply reply = r.worker->receive();
        if (reply.kind == WorkerReply::ready) {
          r.ready = true;
        } else if (reply.kind == WorkerReply::page && r.ready && r.task) {
          finish(r, reply.outcome, std::move(reply.text));
        } else if (!r.ready) {
          // It could not load the document or the models: its page waits for another.
          ++failed_starts;
          if (r.task) queue.push_front(*r.task);
          gone = true;
        } else {
          // It died on its page (or spoke out of turn): that page is given up.
          if (r.task) finish(r, PageOutcome::skipped, {});
          gone = true;
        }
      } else if (r.task && std::chrono::steady_clock::now() - r.since > kStuckAfter) {
        finish(r, PageOutcome::skipped, {});
        gone = true;
      }
      if (!gone) {
        ++it;
        continue;
      }
      r.worker->kill();  // dead already, or not to be trusted with another page
      it = running.erase(it);
    }
  }
  crew.dismiss(progress.cancelled());
  // Pages no worker could finish keep their text layer, as without OCR.
  for (const PageRead& page : pages)
    if (page.done < page.bands) progress.page_checked(PageOutcome::kept);
}

}  // namespace

Ocr::Ocr(std::string program, unsigned workers, std::string tessdata_dir)
    : program_(std::move(program)),
      workers_(std::max(1u, workers)),
      tessdata_dir_(std::move(tessdata_dir)),
      free_(workers_) {}

bool Ocr::available() const { return ocr_available(tessdata_dir_); }

bool Ocr::take_slot(const std::function<bool()>& give_up) {
  std::unique_lock lock(mu_);
  while (free_ == 0) {
    if (give_up()) return false;
    cv_.wait_for(lock, std::chrono::milliseconds(100));
  }
  --free_;
  return true;
}

bool Ocr::try_take_slot() {
  std::lock_guard lock(mu_);
  if (free_ == 0) return false;
  --free_;
  return true;
}

void Ocr::give_back_slot() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  cv_.notify_one();
}

void recognise_pages(std::string_view raw, std::vector<Piece>& pieces, Ocr& ocr, UploadProgress& progress) {
  std::vector<int> todo;
  for (std::size_t i = 0; i < pieces.size(); ++i)
    if (non_space_count(pieces[i].text) < kMinTextChars) todo.push_back(static_cast<int>(i));
  if (todo.empty()) return;
  progress.begin_recognising(static_cast<int>(todo.size()));
  // The workers start on the document while its pages are planned: loading the models
  // takes about as long.
  std::optional<SharedPdf> pdf;
  try {
    pdf.emplace(raw);
  } catch (const std::runtime_error&) {
    // No memory for the workers' copy: the pages keep their text layer, as without OCR.
  }
  Crew crew(ocr);
  if (pdf) crew.grow(*pdf, std::min<std::size_t>(ocr.workers(), todo.size()), false, progress);
  std::vector<PageRead> pages;
  const std::vector<Planned> planned = plan(raw, todo, pages, ocr.workers(), progress);
  if (planned.empty()) return;
  if (!pdf) {
    for (std::size_t k = 0; k < pages.size(); ++k) progress.page_checked(PageOutcome::kept);
    return;
  }
  read_in_workers(*pdf, crew, pieces, pages, planned, progress);
  progress.check_cancelled();
}

}  // namespace tessaro::library
