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

#include "common/parallel.h"
#include "server/library/ocr_text.h"
#include "server/library/ocr_worker.h"
#include "server/library/page_scan.h"

namespace tessaro::library {
namespace {

// The workers of all uploads together stay within ocr_workers(): a second upload waits
// for a worker of the first to finish, and gains more as they do.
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
  bool try_take() {
    std::lock_guard lock(mu_);
    if (free_ == 0) return false;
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

// A slot held for as long as its holder lives.
struct SlotHold {
  SlotHold() = default;
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;
  ~SlotHold() { slots().give_back(); }
};

// A page to recognise and how much work it foretells.
struct Planned {
  int piece;
  double work;
};

// A page's own cost (finding its lines, the model's start), in the bytes of image data
// that take as long to read.
constexpr double kPageWork = 64 * 1024;

// The pages of `todo` that images cover, heaviest first: handing out the longest pages
// first keeps the workers busy to the end (the last page to start is a short one). The
// others are done: they keep their text layer.
std::vector<Planned> plan(std::string_view raw, const std::vector<int>& todo, UploadProgress& progress) {
  std::vector<PageImages> found(todo.size());
  std::atomic<std::size_t> next{0};
  run_parallel(std::min<std::size_t>(ocr_workers(), todo.size()), [&](std::size_t) {
    PdfContext c;
    PdfDocument d(c.ctx);
    if (!open_pdf_bytes(c.ctx, raw, &d.doc)) return;
    for (std::size_t k; !progress.cancelled() && (k = next.fetch_add(1)) < todo.size();)
      found[k] = page_images(c.ctx, d.fz(), todo[k]);
  });
  progress.check_cancelled();
  std::vector<Planned> out;
  double total = 0;
  for (std::size_t k = 0; k < todo.size(); ++k) {
    if (found[k].share < kMinImageShare) {
      progress.page_checked(PageOutcome::kept);
      continue;
    }
    out.push_back({todo[k], found[k].bytes + kPageWork});
    total += out.back().work;
  }
  std::stable_sort(out.begin(), out.end(), [](const Planned& a, const Planned& b) { return a.work > b.work; });
  progress.expect_work(total);
  return out;
}

// A worker and what it is doing.
struct Running {
  SlotHold slot;  // given back once the worker is gone (members end in reverse)
  std::unique_ptr<OcrWorker> worker;
  bool ready = false;
  std::optional<std::size_t> task;  // index into the plan
  std::chrono::steady_clock::time_point since{};
};

// Far past the worker's own limit on a page it is taken for stuck.
constexpr auto kStuckAfter = kOcrPageLimit + std::chrono::seconds(15);
// Workers that die before they are ready: after this many no more are started.
constexpr int kMaxFailedStarts = 3;

// Hands the planned pages to worker processes, up to ocr_workers() of them across all
// uploads, and takes in what they read.
void read_in_workers(const SharedPdf& pdf, std::vector<Piece>& pieces, const std::vector<Planned>& planned,
                     UploadProgress& progress) {
  std::deque<std::size_t> queue;
  for (std::size_t k = 0; k < planned.size(); ++k) queue.push_back(k);
  std::list<Running> running;
  int failed_starts = 0;
  const std::size_t most = std::min<std::size_t>(ocr_workers(), planned.size());
  const auto finish = [&](Running& r, PageOutcome outcome, std::string text) {
    const Planned& p = planned[*r.task];
    if (outcome == PageOutcome::recognised) pieces[static_cast<std::size_t>(p.piece)].text = std::move(text);
    progress.page_checked(outcome, p.work);
    r.task.reset();
  };
  while (!progress.cancelled()) {
    std::size_t busy = 0;
    for (const Running& r : running) busy += r.task ? 1 : 0;
    if (queue.empty() && busy == 0) break;
    // More workers while pages wait for one and slots are free; the first is waited for.
    while (failed_starts < kMaxFailedStarts && running.size() < most && running.size() < busy + queue.size()) {
      if (!(running.empty() ? slots().take([&] { return progress.cancelled(); }) : slots().try_take())) break;
      running.emplace_back();
      try {
        running.back().worker = std::make_unique<OcrWorker>(pdf);
      } catch (const std::exception&) {
        running.pop_back();
        ++failed_starts;
      }
    }
    if (running.empty()) break;
    const auto now = std::chrono::steady_clock::now();
    for (Running& r : running)
      if (!r.task && !queue.empty()) {
        r.task = queue.front();
        queue.pop_front();
        r.since = now;
        r.worker->ask(planned[*r.task].piece);  // a worker gone is found by the poll below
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
  if (progress.cancelled())
    for (Running& r : running) r.worker->kill();
  running.clear();
  // Pages no worker could take keep their text layer, as without OCR.
  for (std::size_t left = 0; left < queue.size(); ++left) progress.page_checked(PageOutcome::kept);
}

}  // namespace

void recognise_pages(std::string_view raw, std::vector<Piece>& pieces, UploadProgress& progress) {
  std::vector<int> todo;
  for (std::size_t i = 0; i < pieces.size(); ++i)
    if (non_space_count(pieces[i].text) < kMinTextChars) todo.push_back(static_cast<int>(i));
  if (todo.empty()) return;
  progress.begin_recognising(static_cast<int>(todo.size()));
  const std::vector<Planned> planned = plan(raw, todo, progress);
  if (planned.empty()) return;
  std::optional<SharedPdf> pdf;
  try {
    pdf.emplace(raw);
  } catch (const std::runtime_error&) {
    // No memory for the workers' copy: the pages keep their text layer, as without OCR.
    for (std::size_t k = 0; k < planned.size(); ++k) progress.page_checked(PageOutcome::kept);
    return;
  }
  read_in_workers(*pdf, pieces, planned, progress);
  progress.check_cancelled();
}

}  // namespace tessaro::library
