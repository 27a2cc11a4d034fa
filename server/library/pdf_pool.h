#pragma once
// Open PDF documents kept between requests. For a large book, opening it (its
// cross-reference table, and each font once per context) costs about as much as
// drawing a page, so the documents of recently viewed books are kept open.
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "server/library/cookie_deadline.h"
#include "server/library/pdf_context.h"
#include "server/library/render_slots.h"

namespace tessaro::library {

// A document opened with a context of its own (pdf_context.h: one thread at a time).
struct OpenPdf {
  PdfContext context;
  PdfDocument document{context.ctx};
  int pages = 0;
};

// Lends open documents to one thread at a time. Thread-safe.
class PdfPool {
 public:
  // Keeps at most `max_idle` documents that nobody uses, whose files together hold at
  // most `max_idle_bytes`; the least recently used go first.
  explicit PdfPool(std::size_t max_idle = 3, std::uintmax_t max_idle_bytes = 128u << 20);
  ~PdfPool();
  PdfPool(const PdfPool&) = delete;
  PdfPool& operator=(const PdfPool&) = delete;

  // A document lent out; the pool takes it back when the lease ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    OpenPdf& operator*() const { return *pdf_; }
    OpenPdf* operator->() const { return pdf_.get(); }

   private:
    friend class PdfPool;
    Lease(PdfPool* pool, std::string key, std::uintmax_t bytes, std::uint64_t epoch, std::unique_ptr<OpenPdf> pdf);
    PdfPool* pool_;
    std::string key_;
    std::uintmax_t bytes_;
    std::uint64_t epoch_;
    std::unique_ptr<OpenPdf> pdf_;
  };

  // An idle document of the file as it is now (the same size and modification time),
  // else the file opened anew. Throws std::runtime_error with a message for the learner
  // when the file cannot be read or is no readable PDF (an encrypted one included).
  Lease take(const std::filesystem::path& file);
  // Drops the idle documents (a book was deleted); those lent out now are dropped when
  // they come back.
  void forget_all();
  // Documents kept idle now.
  std::size_t idle() const;
  // Where the work on its documents arms its time limits (cookie_deadline.h).
  Deadlines& deadlines() { return deadlines_; }
  // The slots pages are drawn in (render_slots.h).
  RenderSlots& renders() { return renders_; }

 private:
  struct Idle {
    std::string key;
    std::uintmax_t bytes;
    std::unique_ptr<OpenPdf> pdf;
  };
  void give_back(Lease& lease);

  const std::size_t max_idle_;
  const std::uintmax_t max_idle_bytes_;
  mutable std::mutex mu_;
  std::list<Idle> idle_;     // most recently used first; guarded by mu_
  std::uint64_t epoch_ = 0;  // counts forget_all calls; guarded by mu_
  Deadlines deadlines_;
  RenderSlots renders_;
};

}  // namespace tessaro::library
