#pragma once
// Printed page labels of whole books kept in memory: the outline, sources and search
// answers give a label per page, and reading them means opening the book.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/library/page_image_cache.h"
#include "server/library/pdf_pool.h"
#include "server/store/db.h"

namespace tessaro::library {

// The printed label of each page, by 0-based index (nothing for a page without one);
// empty when the PDF has no /PageLabels (every PDF has a page, so empty means none).
using BookLabels = std::vector<std::optional<std::string>>;

// Every page's label of the PDF `file`. Throws like PdfPool::take when the file cannot
// be opened.
BookLabels read_book_labels(PdfPool& pool, const std::filesystem::path& file);

// The labels of up to `max_books` books, the least recently used going first.
// Thread-safe; a list handed out stays valid whatever happens to its entry.
class LabelCache {
 public:
  explicit LabelCache(std::size_t max_books = 64);

  // The labels of resource `resource_id`, whose original is `file`: kept, else read by
  // read_book_labels (which gives the errors; a failure keeps nothing) and kept. Two
  // requests for a book not yet kept may both read it.
  std::shared_ptr<const BookLabels> labels(PdfPool& pool, const std::string& resource_id,
                                           const std::filesystem::path& file);
  // Forgets the resource's labels (its book was deleted). A read under way meanwhile may
  // still keep them, until evicted: callers look the resource up in the database first.
  void drop_resource(const std::string& resource_id);
  std::size_t size() const;

 private:
  using Order = std::list<std::string>;  // resource ids, most recently used first
  struct Entry {
    std::shared_ptr<const BookLabels> labels;
    Order::iterator place;
  };

  const std::size_t max_books_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mu_
  Order order_;                                     // guarded by mu_
};

// What is kept in memory of the books' originals: open documents, drawn pages, labels.
// The server's are part of its app::Services.
struct BookCaches {
  PdfPool pdf_pool;
  PageImageCache page_images;
  LabelCache labels;
};

// The labels of a resource's stored PDF original from `caches`; null when the resource
// has no PDF original or it cannot be read now (a failure is not kept, and answers that
// only show labels go on without them).
std::shared_ptr<const BookLabels> resource_labels(const store::Store& store, BookCaches& caches,
                                                  const std::string& resource_id, const Json& rtype,
                                                  bool has_original);
// The label of 1-based page `page` by `labels` (null allowed); nothing outside them.
std::optional<std::string> label_at(const BookLabels* labels, std::optional<std::int64_t> page);

// Forgets what `caches` hold of the resource: drawn pages, labels and open documents.
// Call once its rows are gone (its book was deleted, or its course).
void forget_book(BookCaches& caches, const std::string& resource_id);

}  // namespace tessaro::library
