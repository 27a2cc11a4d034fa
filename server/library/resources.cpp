/*
 * Lists a course's books and removes one of them. remove_resource() deletes the rows in one
 * transaction and turns to the file, the reader's caches and the search index only after the
 * commit, so a failed transaction leaves those untouched. The delete handler maps its result to a
 * 404 or a plain success.
 */
#include "server/library/resources.h"

#include <optional>

#include "common/errors.h"
#include "server/library/course_rows.h"
#include "server/library/label_cache.h"
#include "server/retrieval/index_cache.h"
#include "server/store/book_files.h"

namespace tessaro::library {

Removal remove_resource(const store::Store& store, app::Services& services, const std::string& course_id,
                        const std::string& resource_id) {
  Removal outcome = Removal::removed;
  std::optional<BookRow> book;
  int chunks = 0;
  try {
    store::retry_when_full([&] {
      store::Db db(store);
      db.mark_freeing();
      // Under the write lock: an upload cannot commit the row between the look and the delete.
      if (!store::begin_course_write(db, course_id)) {
        outcome = Removal::no_course;
      } else if (!course_has_resource(db, course_id, resource_id)) {
        outcome = Removal::no_resource;
      } else {
        // Read before the rows are deleted, since the extension is needed afterwards to find the
        // file. It stays empty for a resource without a stored original.
        book = resource_book(db, resource_id);
        chunks = delete_resource_rows(db, resource_id);
        db.commit();
      }
    });
  } catch (const store::DiskFull&) {
    // Same exception type, so callers handle it alike, but with a text that names the deletion.
    throw store::DiskFull("磁盘空间不足：无法删除教材，请清理磁盘后重试");
  }
  if (outcome != Removal::removed) return outcome;
  // Only a book with its original was ever drawn or had its labels read.
  if (book) {
    store::remove_book(store, book->resource_id, book->ext);
    forget_book(*services.books, resource_id);
  }
  // A book without chunks had nothing in the index, so the rebuild is spared.
  if (chunks > 0) retrieval::build_index(*services.indexes, store, course_id);
  return outcome;
}

void api_resources_list(http::Handler& h, const store::Store& store, const std::string& cid) {
  store::Db db(store);
  if (!store::course_exists(db, cid)) throw HttpError(ErrorCode::course_not_found, "课程不存在");
  Json list = Json::array();
  for (Json& r : resource_list_rows(db, cid)) {
    // The row holds a number; the reply carries a JSON boolean, so 0 becomes false and 1 true.
    r["has_original"] = r["has_original"].get<std::int64_t>() != 0;
    list.push_back(std::move(r));
  }
  Json out = Json::object();
  out["resources"] = std::move(list);
  h._send_json(200, out);
}

void api_resource_delete(http::Handler& h, const store::Store& store, app::Services& services, const std::string& cid,
                         const std::string& rid) {
  switch (remove_resource(store, services, cid, rid)) {
    case Removal::no_course: throw HttpError(ErrorCode::course_not_found, "课程不存在");
    case Removal::no_resource: throw HttpError(ErrorCode::book_not_found, "教材不存在");
    case Removal::removed: break;
  }
  Json out = Json::object();
  out["ok"] = true;
  h._send_json(200, out);
}

}  // namespace tessaro::library
