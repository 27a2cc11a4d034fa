#pragma once
// Drawn pages kept in memory: paging back and forth through a book, or opening the same
// excerpt again, should not draw the page again.
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server/library/page_render.h"

namespace tessaro::library {

struct PageImageKey {
  std::string resource_id;
  int page = 0;
  int width = 0;  // as page_width gives it

  auto operator<=>(const PageImageKey&) const = default;
};

// Least recently used images go first once their PNG bytes together exceed the cap.
// Thread-safe; an image handed out stays valid whatever happens to its entry.
class PageImageCache {
 public:
  explicit PageImageCache(std::size_t max_bytes = 64u << 20);

  // The image kept under `key` (now the most recently used), or null.
  std::shared_ptr<const PageImage> find(const PageImageKey& key);
  // Keeps `image` under `key`, replacing what was there; an image larger than the whole
  // cap is not kept.
  void put(const PageImageKey& key, std::shared_ptr<const PageImage> image);
  // Drops every image of the resource (its book was deleted).
  void drop_resource(const std::string& resource_id);
  // PNG bytes kept now.
  std::size_t bytes() const;

 private:
  using Order = std::list<PageImageKey>;  // most recently used first
  struct Entry {
    std::shared_ptr<const PageImage> image;
    Order::iterator place;
  };
  void erase(std::map<PageImageKey, Entry>::iterator it);

  const std::size_t max_bytes_;
  mutable std::mutex mu_;
  std::map<PageImageKey, Entry> entries_;  // guarded by mu_
  Order order_;                            // guarded by mu_
  std::size_t bytes_ = 0;                  // guarded by mu_
};

// The image of `page` of resource `resource_id` at page_width(width) from `cache`, else
// drawn from `file` by render_page (which gives the errors) and kept. Two requests for
// an image not yet kept may both draw it. REQUIRES: the caller has checked that the
// resource exists (an image kept for a resource deleted meanwhile stays until evicted).
std::shared_ptr<const PageImage> cached_page_image(PageImageCache& cache, PdfPool& pool,
                                                   const std::string& resource_id,
                                                   const std::filesystem::path& file, int page,
                                                   std::optional<std::int64_t> width);

}  // namespace tessaro::library
