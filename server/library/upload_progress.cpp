/*
 * Tracks running uploads in memory and serves their progress and cancellation. A ticket enters a
 * fresh progress object in the registry under the upload's id; the upload's work moves it through
 * the stages while the endpoints look up the same object and read or cancel it. The ticket's
 * destruction marks it done, and a later ticket prunes old entries. Cancelling and committing are
 * settled under the object's mutex, so one of them wins. Where both locks are held, the registry's
 * is taken first.
 */
#include "server/library/upload_progress.h"

#include <algorithm>
#include <vector>

#include "common/errors.h"
#include "common/rounding.h"

namespace tessaro::library {
namespace {

using Uploads = std::map<std::string, std::shared_ptr<UploadProgress>>;

// Drops finished uploads past kKeepFinished, then the oldest beyond kKeptFinished.
// REQUIRES: the registry's lock held.
void prune(Uploads& uploads) {
  const auto now = UploadProgress::Clock::now();
  std::vector<std::pair<UploadProgress::Clock::time_point, std::string>> finished;
  for (auto it = uploads.begin(); it != uploads.end();) {
    if (it->second->finished() && now - it->second->finished_at() > kKeepFinished) {
      // erase gives the next iterator, so the loop must not advance again here.
      it = uploads.erase(it);
      continue;
    }
    if (it->second->finished()) finished.emplace_back(it->second->finished_at(), it->first);
    ++it;
  }
  // This return also keeps the unsigned subtraction below from wrapping.
  if (finished.size() <= kKeptFinished) return;
  std::sort(finished.begin(), finished.end());
  // Sorted by finishing time, the oldest come first: of 300 finished entries the first 44 go.
  for (std::size_t i = 0; i < finished.size() - kKeptFinished; ++i) uploads.erase(finished[i].second);
}

const char* stage_name(UploadStage s) {
  switch (s) {
    case UploadStage::receiving: return "receiving";
    case UploadStage::reading: return "reading";
    case UploadStage::recognising: return "recognising";
    case UploadStage::indexing: return "indexing";
    case UploadStage::done: return "done";
  }
  return "done";
}

std::shared_ptr<UploadProgress> require_upload(UploadRegistry& registry, const std::string& id) {
  // The id's form is checked before the lookup, so a malformed id gives 400 rather than 404.
  if (!valid_upload_id(id)) throw HttpError(ErrorCode::bad_request, kBadUploadId);
  std::shared_ptr<UploadProgress> p = find_upload(registry, id);
  if (!p) throw HttpError(ErrorCode::upload_not_found, "上传不存在");
  return p;
}

}  // namespace

void UploadProgress::begin_reading(int pages) {
  std::lock_guard lock(mu_);
  status_.stage = UploadStage::reading;
  status_.pages_total = pages;
  status_.pages_done = 0;
}

void UploadProgress::page_read() {
  std::lock_guard lock(mu_);
  ++status_.pages_done;
}

void UploadProgress::begin_recognising(int pages) {
  std::lock_guard lock(mu_);
  status_.stage = UploadStage::recognising;
  // These pages were already counted by page_read and are taken back: 10 read with 3 to check
  // gives 7. The floor of 0 covers a count above the total.
  status_.pages_done = std::max(0, status_.pages_total - pages);
  to_check_ = pages;
  checked_ = 0;
  recognising_since_ = Clock::now();
}

void UploadProgress::expect_work(double work) {
  std::lock_guard lock(mu_);
  work_total_ = work;
}

void UploadProgress::page_checked(PageOutcome outcome, double work) {
  std::lock_guard lock(mu_);
  ++status_.pages_done;
  ++checked_;
  work_done_ += work;
  if (outcome == PageOutcome::recognised) ++status_.recognised;
  if (outcome == PageOutcome::skipped) ++status_.skipped;
}

void UploadProgress::begin_indexing() {
  std::lock_guard lock(mu_);
  status_.stage = UploadStage::indexing;
}

void UploadProgress::finish() {
  std::lock_guard lock(mu_);
  status_.stage = UploadStage::done;
  finished_at_ = Clock::now();
}

bool UploadProgress::cancel() {
  std::lock_guard lock(mu_);
  // The flag is set under the same lock as committing_, so a cancel that returned true is seen by
  // begin_commit.
  if (committing_ || status_.stage == UploadStage::done) return false;
  cancelled_ = true;
  return true;
}

bool UploadProgress::cancelled() {
  // The watch is asked without mu_ held, since cancel() takes that lock and it is not recursive.
  // Once cancelled, the watch is not asked again.
  if (!cancelled_.load(std::memory_order_relaxed) && client_gone_ && client_gone_()) cancel();
  return cancelled_.load(std::memory_order_relaxed);
}

void UploadProgress::check_cancelled() {
  if (cancelled()) throw UploadCancelled();
}

bool UploadProgress::begin_commit() {
  cancelled();  // a client gone by now cancels too: nobody would learn of the book
  std::lock_guard lock(mu_);
  if (cancelled_) return false;
  committing_ = true;
  return true;
}

UploadStatus UploadProgress::status() const {
  std::lock_guard lock(mu_);
  UploadStatus s = status_;
  s.cancelled = cancelled_;
  // What is left at the pace of what is done so far, as the wall clock sees it: by the
  // work foretold when it is known, else by the pages.
  if (s.stage == UploadStage::recognising) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - recognising_since_).count();
    // With 20 s gone and 4 of 10 units done, 20 / 4 * 6 gives 30 s. Work foretold but none done
    // yet leaves the time unknown instead of falling back to pages.
    if (work_total_ > 0 && work_done_ > 0)
      s.seconds_left = elapsed / work_done_ * std::max(0.0, work_total_ - work_done_);
    else if (work_total_ <= 0 && checked_ > 0)
      s.seconds_left = elapsed / checked_ * (to_check_ - checked_);
  }
  return s;
}

bool UploadProgress::finished() const {
  std::lock_guard lock(mu_);
  return status_.stage == UploadStage::done;
}

UploadProgress::Clock::time_point UploadProgress::finished_at() const {
  std::lock_guard lock(mu_);
  return finished_at_;
}

bool valid_upload_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

UploadTicket::UploadTicket(UploadRegistry& registry, const std::string& id) {
  if (!valid_upload_id(id)) throw HttpError(ErrorCode::bad_request, kBadUploadId);
  std::lock_guard lock(registry.mu_);
  prune(registry.uploads_);
  // A new id gets a null slot here, filled below; a finished upload's slot is replaced, while
  // those still holding the old object keep it alive.
  auto& slot = registry.uploads_[id];
  if (slot && !slot->finished()) throw HttpError(ErrorCode::upload_id_in_use, "该上传编号正在使用中");
  slot = progress_ = std::make_shared<UploadProgress>();
}

// Runs during unwinding too, so an upload that failed also frees its id.
UploadTicket::~UploadTicket() { progress_->finish(); }

std::shared_ptr<UploadProgress> find_upload(UploadRegistry& registry, const std::string& id) {
  std::lock_guard lock(registry.mu_);
  auto it = registry.uploads_.find(id);
  // The caller shares ownership, so pruning the entry meanwhile does not end the object.
  return it == registry.uploads_.end() ? nullptr : it->second;
}

Json to_json(const std::string& id, const UploadStatus& s) {
  Json out = Json::object();
  out["upload_id"] = id;
  out["stage"] = stage_name(s.stage);
  out["pages_done"] = s.pages_done;
  out["pages_total"] = s.pages_total;
  out["recognised"] = s.recognised;
  out["skipped"] = s.skipped;
  out["seconds_left"] = s.seconds_left ? Json(round_places(*s.seconds_left, 1)) : Json();
  out["cancelled"] = s.cancelled;
  return out;
}

void api_upload_status(http::Handler& h, app::Services& services, const std::string& upload_id) {
  h._send_json(200, to_json(upload_id, require_upload(*services.uploads, upload_id)->status()));
}

void api_upload_cancel(http::Handler& h, app::Services& services, const std::string& upload_id) {
  // cancel() is false both during the commit and after the end, and both get this error.
  if (!require_upload(*services.uploads, upload_id)->cancel()) throw HttpError(ErrorCode::upload_finished, "上传已完成，无法取消");
  Json out = Json::object();
  out["upload_id"] = upload_id;
  out["cancelled"] = true;
  h._send_json(200, out);
}

}  // namespace tessaro::library
