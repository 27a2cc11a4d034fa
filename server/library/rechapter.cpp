#include "server/library/rechapter.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "common/errors.h"
#include "server/library/book_rows.h"
#include "server/library/course_rows.h"
#include "server/library/loaders.h"
#include "server/retrieval/index_cache.h"
#include "server/store/book_files.h"

namespace tessaro::library {
namespace {

constexpr const char* kNoBook = "教材不存在";

struct Original {
  std::string course_id;
  std::string bytes;
};

// The book's course and its PDF original, after the checks that need no write lock.
Original read_original(const store::Store& store, const std::string& rid) {
  store::Db db(store);
  const std::optional<BookRecord> record = book_record(db, rid);
  if (!record) throw HttpError(ErrorCode::book_not_found, kNoBook);
  if (record->rtype != "pdf") throw HttpError(ErrorCode::no_pdf_original, "只有 PDF 教材能按目录划分章节");
  const std::optional<BookRow> row = resource_book(db, rid);
  if (!row)
    throw HttpError(ErrorCode::no_pdf_original,
                    "这本教材没有保存原文件（较早版本上传，或从不含原文件的课程包导入），无法按目录重新划分章节");
  std::optional<std::string> bytes = store::read_book(store, rid, row->ext, row->file);
  if (!bytes) throw HttpError(ErrorCode::no_pdf_original, "教材的原文件缺失或已损坏，无法按目录重新划分章节");
  return Original{record->course_id, std::move(*bytes)};
}

}  // namespace

void api_resource_rechapter(http::Handler& h, const store::Store& store, app::Services& services,
                            const std::string& rid) {
  Original original = read_original(store, rid);
  const std::vector<std::string> by_page = pdf_page_chapters(original.bytes);
  original.bytes = std::string();  // not needed while the rows are written

  std::int64_t changed = 0;
  std::int64_t chunks = 0;
  {
    store::Db db(store);
    // A deletion of the book or its course that committed meanwhile wins.
    if (!store::begin_course_write(db, original.course_id) || !course_has_resource(db, original.course_id, rid))
      throw HttpError(ErrorCode::book_not_found, kNoBook);
    for (const ChunkChapter& c : resource_chunk_chapters(db, rid)) {
      ++chunks;
      // A page the original does not have (only an edited bundle can give one) keeps its chapter.
      if (!c.page || *c.page < 1 || *c.page > static_cast<std::int64_t>(by_page.size())) continue;
      const std::string& chapter = by_page[static_cast<std::size_t>(*c.page - 1)];
      if (chapter == c.chapter) continue;
      set_chunk_chapter(db, c.id, chapter);
      ++changed;
    }
    db.commit();
  }
  // Retrieval reads chapters from the index; the chapter lists are read from the rows.
  if (changed > 0) retrieval::build_index(*services.indexes, store, original.course_id);
  Json out = Json::object();
  out["changed"] = changed;
  out["chunks"] = chunks;
  h._send_json(200, out);
}

}  // namespace tessaro::library
