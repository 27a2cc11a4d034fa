/*
 * Lends open PDF documents to one user at a time and keeps returned ones for the next request on
 * the same file. take() builds a key from the file's present state, moves a matching document out
 * of the idle list or opens the file, and wraps it in a Lease. The lease's destructor returns it
 * through give_back(), which trims the list. The mutex guards the list and the epoch, and the
 * epoch stored in a lease tells give_back() whether forget_all() ran in between.
 */
#include "server/library/pdf_pool.h"

#include <iterator>
#include <stdexcept>
#include <system_error>

#include "common/utf8.h"

namespace tessaro::library {
namespace {

// The file's path with its size and modification time: a file replaced under the same
// name gets another key, so its old documents are never lent again.
std::string key_of(const std::filesystem::path& file, std::uintmax_t* bytes) {
  std::error_code size_error, time_error;
  *bytes = std::filesystem::file_size(file, size_error);
  const auto modified = std::filesystem::last_write_time(file, time_error);
  if (size_error || time_error)
    throw std::runtime_error("无法打开 PDF 文件：" + utf8_replace_invalid((size_error ? size_error : time_error).message()));
  return file.string() + '\n' + std::to_string(*bytes) + '\n' +
         std::to_string(modified.time_since_epoch().count());
}

std::unique_ptr<OpenPdf> open_file(const std::filesystem::path& file) {
  auto pdf = std::make_unique<OpenPdf>();
  char message[512] = "";
  const std::string path = file.string();
  switch (open_pdf_file(pdf->context.ctx, path.c_str(), &pdf->document.doc, &pdf->pages, message, sizeof message)) {
    case OpenResult::ok:
      return pdf;
    case OpenResult::encrypted:
      throw std::runtime_error("PDF 文件已加密，无法读取");
    case OpenResult::failed:
      break;
  }
  throw std::runtime_error(std::string("无法打开 PDF 文件：") + utf8_replace_invalid(message));
}

}  // namespace

PdfPool::PdfPool(std::size_t max_idle, std::uintmax_t max_idle_bytes)
    : max_idle_(max_idle), max_idle_bytes_(max_idle_bytes) {}

PdfPool::~PdfPool() = default;

PdfPool::Lease::Lease(PdfPool* pool, std::string key, std::uintmax_t bytes, std::uint64_t epoch,
                      std::unique_ptr<OpenPdf> pdf)
    : pool_(pool), key_(std::move(key)), bytes_(bytes), epoch_(epoch), pdf_(std::move(pdf)) {}

PdfPool::Lease::~Lease() {
  // Moving a lease leaves its pdf_ null, so only the lease that still owns the document gives it
  // back.
  if (pdf_) pool_->give_back(*this);
}

PdfPool::Lease PdfPool::take(const std::filesystem::path& file) {
  std::uintmax_t bytes = 0;
  std::string key = key_of(file, &bytes);
  std::uint64_t epoch;
  {
    std::lock_guard lock(mu_);
    // Read before the file is opened: if forget_all() runs during the open, this number is out of
    // date and give_back() drops the document.
    epoch = epoch_;
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->key != key) continue;
      std::unique_ptr<OpenPdf> pdf = std::move(it->pdf);
      idle_.erase(it);
      return Lease(this, std::move(key), bytes, epoch, std::move(pdf));
    }
  }
  // Opened outside the lock: other threads go on taking and giving back meanwhile.
  return Lease(this, std::move(key), bytes, epoch, open_file(file));
}

void PdfPool::give_back(Lease& lease) {
  // Locals are destroyed in reverse order, so both holders stand before the lock: closing a
  // document then never makes other threads wait.
  std::unique_ptr<OpenPdf> dropped;  // destroyed after the lock is released
  std::list<Idle> evicted;
  std::lock_guard lock(mu_);
  if (lease.epoch_ != epoch_ || lease.bytes_ > max_idle_bytes_ || max_idle_ == 0) {
    dropped = std::move(lease.pdf_);
    return;
  }
  idle_.push_front(Idle{std::move(lease.key_), lease.bytes_, std::move(lease.pdf_)});
  std::uintmax_t total = 0;
  std::size_t kept = 0;
  // With limits of 3 documents and 128 MB and sizes 60, 50, 40, 10 from the front, the 40 would
  // make 150 and goes, while the 10 makes 120 and stays.
  for (auto it = idle_.begin(); it != idle_.end();) {
    total += it->bytes;
    if (++kept > max_idle_ || total > max_idle_bytes_) {
      total -= it->bytes;
      --kept;
      auto next = std::next(it);
      evicted.splice(evicted.end(), idle_, it);
      it = next;
    } else {
      ++it;
    }
  }
}

void PdfPool::forget_all() {
  std::list<Idle> dropped;
  std::lock_guard lock(mu_);
  ++epoch_;
  dropped.swap(idle_);
}

std::size_t PdfPool::idle() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

}  // namespace tessaro::library
