/*
 * Keeps drawn pages in a map for lookup and their keys in a list by last use; each entry holds its
 * list position, so neither a hit nor a removal searches the list. cached_page_image tries find,
 * draws on a miss with the mutex free, then calls put.
 */
#include "server/library/page_image_cache.h"

#include <limits>

namespace tessaro::library {

PageImageCache::PageImageCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}

std::shared_ptr<const PageImage> PageImageCache::find(const PageImageKey& key) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  // Splicing relinks the node without invalidating iterators, so the stored place stays right.
  order_.splice(order_.begin(), order_, it->second.place);
  return it->second.image;
}

// The caller holds mu_. The map entry goes last, since the size and list position are read through
// it.
void PageImageCache::erase(std::map<PageImageKey, Entry>::iterator it) {
  bytes_ -= it->second.image->png.size();
  order_.erase(it->second.place);
  entries_.erase(it);
}

void PageImageCache::put(const PageImageKey& key, std::shared_ptr<const PageImage> image) {
  std::lock_guard lock(mu_);
  // Removed even when the new image proves too large, so a stale one is never served.
  if (auto old = entries_.find(key); old != entries_.end()) erase(old);
  if (image->png.size() > max_bytes_) return;
  bytes_ += image->png.size();
  order_.push_front(key);
  // With a cap of 100, adding 50 to 60 (oldest) and 30 makes 140; dropping the 60 leaves 80.
  entries_.emplace(key, Entry{std::move(image), order_.begin()});
  while (bytes_ > max_bytes_) erase(entries_.find(order_.back()));
}

void PageImageCache::drop_resource(const std::string& resource_id) {
  std::lock_guard lock(mu_);
  // Keys sort by resource first, so the resource's entries stand together.
  auto it = entries_.lower_bound(PageImageKey{resource_id, std::numeric_limits<int>::min(), 0});
  while (it != entries_.end() && it->first.resource_id == resource_id) erase(it++);
}

std::size_t PageImageCache::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}


std::shared_ptr<const PageImage> cached_page_image(PageImageCache& cache, PdfPool& pool,
                                                   const std::string& resource_id,
                                                   const std::filesystem::path& file, int page,
                                                   std::optional<std::int64_t> width) {
  // Widths that page_width maps to the same value share one entry.
  const PageImageKey key{resource_id, page, page_width(width)};
  if (auto image = cache.find(key)) return image;
  auto image = std::make_shared<const PageImage>(render_page(pool, file, page, key.width));
  cache.put(key, image);
  return image;
}

}  // namespace tessaro::library
