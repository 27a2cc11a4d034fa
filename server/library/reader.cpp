/*
 * Answers the book reader's requests for an outline, a page image, a page's text and the chunks
 * around a chunk. Each handler looks the book up first, and a failed check leaves as an HttpError
 * before the handler sends its reply. The two page handlers share page_source(), which turns the
 * resource id and page text into a checked file and number, and then work through the document
 * pool in the services. Optional values that are absent are written as JSON null, so the keys of a
 * reply stay the same.
 */
#include "server/library/reader.h"

#include <cstdint>
#include <filesystem>

#include "common/errors.h"
#include "common/int_text.h"
#include "server/library/book_rows.h"
#include "server/library/label_cache.h"
#include "server/library/page_image_cache.h"
#include "server/library/page_text.h"
#include "server/retrieval/chunk_rows.h"
#include "server/store/book_files.h"

namespace tessaro::library {
namespace {

constexpr const char* kNoBook = "教材不存在";
constexpr const char* kNoPage = "页面不存在";

// Throws the 404 itself, so a caller gets a record it can use without a further test.
BookRecord open_book(store::Db& db, const std::string& rid) {
  auto book = book_record(db, rid);
  if (!book) throw HttpError(ErrorCode::book_not_found, kNoBook);
  return *book;
}

// The stored PDF of page `n`'s book, after the checks every page request makes.
struct PageSource {
  std::filesystem::path file;
  int page = 0;
};
PageSource page_source(const store::Store& store, const std::string& rid, const std::string& n) {
  // This Db lives only until page_source() returns, so it is not held while the page is drawn or
  // read.
  store::Db db(store);
  const BookRecord book = open_book(db, rid);
  if (!book.has_original) throw HttpError(ErrorCode::book_not_found, kNoBook);
  // A text book has its original but no pages.
  if (book.rtype != "pdf") throw HttpError(ErrorCode::page_not_found, kNoPage);
  const auto page = read_int(n, Digits::ascii);
  // In a book of 12 pages "12" passes, while "0", "13" and "x" give 404. When the page count is
  // not recorded there is no upper limit from the book, and a number past its end is left to the
  // code that opens the file. The INT32_MAX test keeps the cast to int below from changing the
  // number.
  if (!page || *page < 1 || (book.pages && *page > *book.pages) || *page > INT32_MAX) throw HttpError(ErrorCode::page_not_found, kNoPage);
  std::filesystem::path file = store::book_path(store, rid, "pdf");
  std::error_code ec;
  // With an error_code the test gives false instead of throwing, so a file that is missing or
  // cannot be examined is answered with 404.
  if (!std::filesystem::is_regular_file(file, ec)) throw HttpError(ErrorCode::book_not_found, kNoBook);
  return PageSource{std::move(file), static_cast<int>(*page)};
}

}  // namespace

void api_resource_outline(http::Handler& h, const store::Store& store, app::Services& services, const std::string& rid) {
  store::Db db(store);
  const BookRecord book = open_book(db, rid);
  Json chapters = Json::array();
  for (const ChapterStart& c : chapter_starts(db, rid))
    chapters.push_back(Json{{"title", c.title}, {"page", c.page ? Json(*c.page) : Json()}});
  // Stays null unless a list with entries is found. Inside the list an entry without a label
  // becomes null rather than being left out, so the later labels keep their positions.
  Json labels;
  if (auto list = resource_labels(store, *services.books, rid, book.rtype, book.has_original); list && !list->empty()) {
    labels = Json::array();
    for (const auto& label : *list) labels.push_back(label ? Json(*label) : Json());
  }
  h._send_json(200, Json{{"id", book.id},
                         {"course_id", book.course_id},
                         {"filename", book.filename},
                         {"rtype", book.rtype},
                         {"pages", book.pages ? Json(*book.pages) : Json()},
                         {"has_original", book.has_original},
                         {"labels", std::move(labels)},
                         {"chapters", std::move(chapters)}});
}

void api_resource_page_png(http::Handler& h, const store::Store& store, app::Services& services,
                           const std::string& rid, const std::string& n) {
  // Runs before the image cache is asked, so a picture drawn earlier is not served once the book's
  // row or file is gone.
  const PageSource source = page_source(store, rid, n);
  // A width that is no whole number is no width asked for.
  const auto asked = h.query("width");
  const auto width = asked ? read_int_clamped(*asked, kMinPageWidth, kMaxPageWidth) : std::nullopt;
  const auto image = cached_page_image(services.books->page_images, services.books->pdf_pool, rid, source.file, source.page, width);
  h.send_raw(200,
             {{"Content-Type", "image/png"},
              {"Content-Length", std::to_string(image->png.size())},
              {"Cache-Control", "private"},
              {"Access-Control-Allow-Origin", h.origin()}},
             image->png);
}

void api_resource_page(http::Handler& h, const store::Store& store, app::Services& services, const std::string& rid,
                       const std::string& n) {
  const PageSource source = page_source(store, rid, n);
  h._send_json(200, to_json(read_page(services.books->pdf_pool, source.file, source.page, h.query("find"))));
}

void api_resource_text(http::Handler& h, const store::Store& store, const std::string& rid) {
  store::Db db(store);
  // Called for its 404 alone: an unknown book is answered differently from a known book without
  // the chunk.
  open_book(db, rid);
  // Without a chunk the book is opened at its beginning (from the book list, say).
  const auto asked = h.query("chunk");
  // Empty in two cases that the next lines tell apart: a parameter that is no integer gives 400,
  // while a book with no first chunk goes on to the empty window and its 404.
  const auto chunk = asked ? read_int(*asked, Digits::ascii) : retrieval::first_chunk_id(db, rid);
  if (asked && !chunk) throw HttpError(ErrorCode::bad_request, "chunk 应为整数");
  const auto window = chunk ? retrieval::chunk_window(db, rid, *chunk) : std::vector<retrieval::ChunkHit>{};
  if (window.empty()) throw HttpError(ErrorCode::chunk_not_found, "片段不存在");
  Json chunks = Json::array();
  for (const retrieval::ChunkHit& c : window)
    chunks.push_back(Json{{"id", c.id}, {"page", c.page ? Json(*c.page) : Json()}, {"chapter", c.chapter},
                          {"text", c.text}});
  h._send_json(200, Json{{"resource_id", rid}, {"chunks", std::move(chunks)}});
}

}  // namespace tessaro::library
