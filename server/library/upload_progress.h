#pragma once
// How far an upload has come, for the page to show while the learner waits, and its
// cancellation. Uploads that carry an id are kept in memory by that id while they run
// and for a while after; nothing of this is stored in the database.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json_writer.h"
#include "server/http/handler.h"
#include "server/services.h"

namespace tessaro::library {

enum class UploadStage { receiving, reading, recognising, indexing, done };

// What the progress endpoint answers.
struct UploadStatus {
  UploadStage stage = UploadStage::receiving;
  int pages_done = 0;   // pages finished, read from the text layer or by OCR
  int pages_total = 0;  // the file's pages (0 for a text file, and until they are known)
  int recognised = 0;   // pages read by OCR
  int skipped = 0;      // pages OCR could not finish in time (they keep their text layer)
  std::optional<double> seconds_left;  // none while it cannot be told
  bool cancelled = false;
};

// Thrown by the work of a cancelled upload; the upload is answered 400 with it.
struct UploadCancelled : std::runtime_error {
  UploadCancelled() : std::runtime_error("上传已取消") {}
};

// What a page the text layer left nearly empty came to.
enum class PageOutcome { kept, recognised, skipped };

// The shared state of one upload: written by the upload's threads, read by the progress
// endpoint. Thread-safe.
class UploadProgress {
 public:
  using Clock = std::chrono::steady_clock;

  void begin_reading(int pages);
  void page_read();
  // `pages` of those read may need OCR: they count as not done until page_checked.
  void begin_recognising(int pages);
  // The work the pages to be recognised foretell, in any unit page_checked uses too:
  // the time left is then told by the work left, not by the pages.
  void expect_work(double work);
  void page_checked(PageOutcome outcome, double work = 0);
  void begin_indexing();
  void finish();

  // Asks the upload to stop. False when it is too late: its rows are being committed
  // or it has finished.
  bool cancel();
  // Whether cancel() succeeded; first cancels, as cancel() would, when the client watch
  // says the upload's client has gone.
  bool cancelled();
  // Throws UploadCancelled once cancelled() is true.
  void check_cancelled();
  // Called just before the commit: false when cancelled (by then or by the client's
  // leaving), and from then on cancel() fails.
  bool begin_commit();
  // The client watch: `gone` tells whether the client that sent the upload has closed
  // its connection, so that nobody waits for the answer any more. Asked at every check
  // for cancellation, from any of the upload's threads at once. Set before the upload's
  // work begins, and not again.
  void watch_client(std::function<bool()> gone) { client_gone_ = std::move(gone); }

  UploadStatus status() const;
  bool finished() const;
  Clock::time_point finished_at() const;

 private:
  mutable std::mutex mu_;
  std::atomic<bool> cancelled_{false};
  std::function<bool()> client_gone_;  // none: no client to watch
  bool committing_ = false;      // guarded by mu_
  UploadStatus status_;          // guarded by mu_ (cancelled mirrored from cancelled_)
  int to_check_ = 0;             // guarded by mu_: pages waiting for page_checked
  int checked_ = 0;              // guarded by mu_
  double work_total_ = 0;        // guarded by mu_
  double work_done_ = 0;         // guarded by mu_
  Clock::time_point recognising_since_{};
  Clock::time_point finished_at_{};
};

// An upload id: 8 to 64 characters of A-Z, a-z, 0-9, "-" and "_".
bool valid_upload_id(std::string_view id);
inline constexpr const char* kBadUploadId = "上传编号无效：应为 8 到 64 个字母、数字、- 或 _";

// Finished uploads stay visible this long (and at most kKeptFinished of them).
inline constexpr std::chrono::minutes kKeepFinished{10};
inline constexpr std::size_t kKeptFinished = 256;

// The uploads by id. Entries of finished uploads are dropped as later ones start.
// Thread-safe. The server's is part of its app::Services.
class UploadRegistry {
 private:
  friend class UploadTicket;
  friend std::shared_ptr<UploadProgress> find_upload(UploadRegistry& registry, const std::string& id);
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<UploadProgress>> uploads_;  // guarded by mu_
};

// Enters a running upload under `id` in `registry` (which must outlive it) and finishes
// it when destroyed. Throws HttpError 400 for an id that is malformed or taken by an
// upload still running; a finished upload's id may be taken again.
class UploadTicket {
 public:
  UploadTicket(UploadRegistry& registry, const std::string& id);
  ~UploadTicket();
  UploadTicket(const UploadTicket&) = delete;
  UploadTicket& operator=(const UploadTicket&) = delete;
  UploadProgress& progress() { return *progress_; }

 private:
  std::shared_ptr<UploadProgress> progress_;
};

// The upload entered under `id`, or null.
std::shared_ptr<UploadProgress> find_upload(UploadRegistry& registry, const std::string& id);

// {"upload_id", "stage", "pages_done", "pages_total", "recognised", "skipped",
// "seconds_left" (null when unknown), "cancelled"}.
Json to_json(const std::string& id, const UploadStatus& status);

// GET /api/uploads/{upload_id}: the status; 400 for a malformed id, 404 "上传不存在".
void api_upload_status(http::Handler& h, app::Services& services, const std::string& upload_id);
// DELETE /api/uploads/{upload_id}: {"upload_id", "cancelled": true}; 400 for a malformed
// id or one whose rows are already being stored, 404 "上传不存在".
void api_upload_cancel(http::Handler& h, app::Services& services, const std::string& upload_id);

}  // namespace tessaro::library
