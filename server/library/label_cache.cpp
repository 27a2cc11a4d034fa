/*
 * Reads a PDF's page labels through the document pool and keeps them by resource id, so that later
 * requests need not open the book. A map finds an entry and a list orders the ids by last use;
 * both hold the same ids and change together under one mutex. A missing original or a failed read
 * becomes null in resource_labels, which label_at answers with no label.
 */
#include "server/library/label_cache.h"

#include "server/library/page_image_cache.h"
#include "server/library/page_labels.h"
#include "server/store/book_files.h"

namespace tessaro::library {

BookLabels read_book_labels(PdfPool& pool, const std::filesystem::path& file) {
  PdfPool::Lease pdf = pool.take(file);
  const std::vector<LabelRange> ranges = read_label_ranges(pdf->context.ctx, pdf->document.doc);
  BookLabels out;
  if (ranges.empty()) return out;
  out.reserve(static_cast<std::size_t>(pdf->pages));
  for (int i = 0; i < pdf->pages; ++i) out.push_back(page_label(ranges, i));
  return out;
}

LabelCache::LabelCache(std::size_t max_books) : max_books_(max_books) {}

std::shared_ptr<const BookLabels> LabelCache::labels(PdfPool& pool, const std::string& resource_id,
                                                     const std::filesystem::path& file) {
  {
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(resource_id); it != entries_.end()) {
      // Splicing moves the node without copying it, so the iterator kept in the entry stays valid.
      order_.splice(order_.begin(), order_, it->second.place);
      return it->second.labels;
    }
  }
  // Read outside the lock: a large book's labels take a while.
  auto read = std::make_shared<const BookLabels>(read_book_labels(pool, file));
  std::lock_guard lock(mu_);
  // Another request may have kept this book during the read; pushing its id again would leave the
  // list with an id the map holds once.
  if (entries_.contains(resource_id) || max_books_ == 0) return read;
  order_.push_front(resource_id);
  entries_.emplace(resource_id, Entry{read, order_.begin()});
  // With a limit of 2 and b, a kept, adding c gives c, b, a, and a goes. The map entry goes first,
  // since its key is read from the list's last node.
  while (entries_.size() > max_books_) {
    entries_.erase(order_.back());
    order_.pop_back();
  }
  return read;
}

void LabelCache::drop_resource(const std::string& resource_id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(resource_id);
  if (it == entries_.end()) return;
  order_.erase(it->second.place);
  entries_.erase(it);
}

std::size_t LabelCache::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::shared_ptr<const BookLabels> resource_labels(const store::Store& store, BookCaches& caches,
                                                  const std::string& resource_id, const Json& rtype,
                                                  bool has_original) {
  if (!has_original || rtype != "pdf") return nullptr;
  try {
    return caches.labels.labels(caches.pdf_pool, resource_id, store::book_path(store, resource_id, "pdf"));
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::optional<std::string> label_at(const BookLabels* labels, std::optional<std::int64_t> page) {
  // With 3 labels, page 3 reads index 2, while pages 0 and 4 give nothing.
  if (!labels || !page || *page < 1 || *page > static_cast<std::int64_t>(labels->size())) return std::nullopt;
  return (*labels)[static_cast<std::size_t>(*page - 1)];
}

void forget_book(BookCaches& caches, const std::string& resource_id) {
  caches.page_images.drop_resource(resource_id);
  caches.labels.drop_resource(resource_id);
  // The pool keys documents by path, not by resource; a deletion is rare enough to drop them all.
  caches.pdf_pool.forget_all();
}

}  // namespace tessaro::library
