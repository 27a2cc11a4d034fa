#include "server/library/label_cache.h"

#include <gtest/gtest.h>

#include "tests/library/pdf_builder.h"

namespace tessaro::library {
namespace {

testing::PdfLayout labelled(int pages, const std::string& page_labels) {
  testing::PdfLayout layout;
  layout.pages.assign(static_cast<std::size_t>(pages), "text");
  layout.page_labels = page_labels;
  return layout;
}

TEST(LabelCache, KeepsTheLeastRecentlyUsedBooksUpToItsCap) {
  const testing::PdfFile roman(labelled(3, "<< /Nums [1 << /S /r >>] >>")), plain(labelled(2, ""));
  PdfPool pool;
  LabelCache cache(2);
  EXPECT_EQ(*cache.labels(pool, "a", roman.path), (BookLabels{std::nullopt, "i", "ii"}));
  EXPECT_EQ(*cache.labels(pool, "b", plain.path), BookLabels{});  // no /PageLabels
  // Kept: a file that is gone no longer matters to a book already read.
  const testing::PdfFile gone_soon(labelled(1, "<< /Nums [0 << /P (A-) >>] >>"));
  EXPECT_EQ(*cache.labels(pool, "c", gone_soon.path), (BookLabels{"A-"}));
  EXPECT_EQ(cache.size(), 2u);  // "a" went first
  std::filesystem::remove(gone_soon.path);
  EXPECT_EQ(*cache.labels(pool, "c", gone_soon.path), (BookLabels{"A-"}));

  // A dropped book is read anew; a failure keeps nothing.
  cache.drop_resource("c");
  EXPECT_THROW(cache.labels(pool, "c", gone_soon.path), std::runtime_error);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(label_at(cache.labels(pool, "a", roman.path).get(), 2), "i");
  for (const std::optional<std::int64_t> outside : {std::optional<std::int64_t>(0), std::optional<std::int64_t>(4),
                                                    std::optional<std::int64_t>()})
    EXPECT_EQ(label_at(cache.labels(pool, "a", roman.path).get(), outside), std::nullopt);
  EXPECT_EQ(label_at(nullptr, 1), std::nullopt);
}

}  // namespace
}  // namespace tessaro::library
