/*
 * Reads books, their chapters and their chunks from the store as plain structs, with one SQL
 * statement for each function. Absent data is kept visible instead of being an error: optional
 * fields stay empty and `Json` columns hold null. The functions share no state beyond the `db`
 * handed in, and none of them writes.
 */
#include "server/library/book_rows.h"

#include <unordered_map>

#include "server/retrieval/chunk_rows.h"

namespace tessaro::library {

std::optional<BookRecord> book_record(store::Db& db, const std::string& resource_id) {
  // The inner join on courses drops a resource whose course is gone, while the left join keeps one
  // without an original; has_original is then 0 and page_count NULL.
  auto st = db.query(
      "SELECT r.id, r.course_id, r.filename, r.rtype, f.page_count, f.resource_id IS NOT NULL AS has_original "
      "FROM resources r JOIN courses c ON c.id = r.course_id LEFT JOIN resource_files f ON f.resource_id = r.id "
      "WHERE r.id=?",
      resource_id);
  if (!st.step()) return std::nullopt;
  BookRecord b{st.text("id"), st.text("course_id"), st.col("filename"), st.col("rtype"), std::nullopt,
               st.integer("has_original") != 0};
  // `pages` stays empty both without an original and with one whose page count is NULL.
  if (!st.is_null("page_count")) b.pages = st.integer("page_count");
  return b;
}

// A chapter title that comes back later is listed once, at its first chunk: ids 5 "A", 6 "B", 9
// "A" give A, then B.
std::vector<ChapterStart> chapter_starts(store::Db& db, const std::string& resource_id) {
  // With MIN() as the only aggregate, SQLite takes the bare column `page` from the row
  // holding the minimum: the chapter's first chunk.
  auto st = db.query(
      "SELECT chapter, page, MIN(id) AS first FROM chunks WHERE resource_id=? AND chapter!='' "
      "GROUP BY chapter ORDER BY first",
      resource_id);
  std::vector<ChapterStart> out;
  while (st.step()) out.push_back(ChapterStart{st.text("chapter"), retrieval::page_of(st)});
  return out;
}

std::vector<ChunkSource> chunk_sources(store::Db& db, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  // One parameter however many ids: a JSON array read back with json_each.
  Json list = Json::array();
  for (std::int64_t id : ids) list.push_back(id);
  auto st = db.query(
      "SELECT c.id, c.resource_id, r.filename, r.rtype, f.resource_id IS NOT NULL AS has_original, c.chapter, "
      "c.page, c.text FROM chunks c LEFT JOIN resources r ON r.id = c.resource_id "
      "LEFT JOIN resource_files f ON f.resource_id = r.id WHERE c.id IN (SELECT value FROM json_each(?))",
      write_json(list));
  // IN promises no row order and gives a repeated id only one row, so the rows are collected by id
  // first and put in order afterwards.
  std::unordered_map<std::int64_t, ChunkSource> found;
  while (st.step()) {
    const std::int64_t id = st.integer("id");
    found.emplace(id, ChunkSource{id, st.text("resource_id"), st.col("filename"), st.col("rtype"),
                                  st.integer("has_original") != 0, st.text("chapter"), retrieval::page_of(st),
                                  st.text("text")});
  }
  std::vector<ChunkSource> out;
  out.reserve(ids.size());
  // Walking `ids` restores the caller's order and repeats: {7, 3, 7} with 3 gone gives 7, 7. The
  // entry is copied, not moved, because a later repeat needs it again.
  for (std::int64_t id : ids)
    if (auto it = found.find(id); it != found.end()) out.push_back(it->second);
  return out;
}

// COUNT(*) yields a row even when nothing matches, so an unknown course gives 0.
std::int64_t course_book_count(store::Db& db, const std::string& course_id) {
  return db.scalar("SELECT COUNT(*) FROM resources WHERE course_id=?", course_id).get<std::int64_t>();
}

}  // namespace tessaro::library
