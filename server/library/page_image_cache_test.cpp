/*
 * Checks the cache's byte accounting and eviction order with images of made-up sizes, then its use
 * with real drawing on a small built PDF. Because find also marks an entry as recently used, the
 * lookups inside the expectations shape which entry is evicted next.
 */
#include "server/library/page_image_cache.h"

#include <gtest/gtest.h>

#include "tests/library/pdf_builder.h"

namespace tessaro::library {
namespace {

// The cache looks only at the length of the PNG string, so filler bytes will do.
std::shared_ptr<const PageImage> image_of(std::size_t bytes) {
  return std::make_shared<const PageImage>(PageImage{std::string(bytes, 'x'), 1, 1});
}

TEST(PageImageCache, EvictsTheLeastRecentlyUsedBeyondItsByteCap) {
  PageImageCache cache(100);
  const PageImageKey a{"r", 1, 1000}, b{"r", 2, 1000}, c{"r", 3, 1000}, a_wide{"r", 1, 2000};
  cache.put(a, image_of(40));
  cache.put(b, image_of(40));
  EXPECT_TRUE(cache.find(a));  // now b is the least recently used
  // 40 + 40 + 40 = 120 exceeds 100, so one image goes and 80 bytes remain.
  cache.put(c, image_of(40));
  EXPECT_FALSE(cache.find(b));
  EXPECT_TRUE(cache.find(a));
  EXPECT_TRUE(cache.find(c));
  EXPECT_FALSE(cache.find(a_wide));  // another width is another image
  EXPECT_EQ(cache.bytes(), 80u);

  cache.put(a, image_of(10));  // replaced, not added
  EXPECT_EQ(cache.bytes(), 50u);
  EXPECT_EQ(cache.find(a)->png.size(), 10u);

  cache.put(b, image_of(101));  // larger than the whole cache: not kept, nothing evicted
  EXPECT_FALSE(cache.find(b));
  EXPECT_EQ(cache.bytes(), 50u);
  // 50 + 100 = 150: c goes first (110 left), then a (100 left), which no longer exceeds the cap.
  cache.put(b, image_of(100));  // exactly the cap: kept alone
  EXPECT_EQ(cache.bytes(), 100u);
  EXPECT_FALSE(cache.find(a));
}

TEST(PageImageCache, DropsEveryImageOfOneResourceOnly) {
  PageImageCache cache;
  // These ids share prefixes and sort side by side, so a drop that matched by prefix or ran past
  // its range would show.
  const std::string ids[] = {"r", "r1", "r10", "s"};
  for (const std::string& id : ids)
    for (int page : {-1, 1, 7})
      for (int width : {200, 2000}) cache.put({id, page, width}, image_of(1));
  cache.drop_resource("r1");
  cache.drop_resource("unknown");
  for (const std::string& id : ids)
    for (int page : {-1, 1, 7})
      for (int width : {200, 2000})
        EXPECT_EQ(cache.find({id, page, width}) != nullptr, id != "r1") << id << " " << page << " " << width;
  // Three ids remain, with 3 pages and 2 widths of one byte each: 3 * 3 * 2 = 18.
  EXPECT_EQ(cache.bytes(), 18u);
}

TEST(PageImageCache, CachedPageIsDrawnOnceForEachClampedWidth) {
  testing::PdfLayout layout;
  layout.pages = {"one", "two"};
  const testing::PdfFile file(layout);
  const auto& path = file.path;
  PageImageCache cache;
  PdfPool pool;
  auto first = cached_page_image(cache, pool, "r", path, 2, 5000);
  EXPECT_EQ(first->width, kMaxPageWidth);
  // The same pointer, not just an equal image, shows that nothing was drawn again.
  EXPECT_EQ(cached_page_image(cache, pool, "r", path, 2, 2000), first);
  EXPECT_NE(cached_page_image(cache, pool, "r", path, 1, 2000), first);
  EXPECT_EQ(cache.find({"r", 2, kMaxPageWidth}), first);
  EXPECT_EQ(cached_page_image(cache, pool, "r", path, 1, std::nullopt)->width, kDefaultPageWidth);
}

}  // namespace
}  // namespace tessaro::library
