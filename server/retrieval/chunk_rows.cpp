/*
 * Runs the queries on stored chunks and turns their rows into hits, index documents, chapter lists
 * and course sizes. The functions work on the caller's connection and keep no state of their own;
 * course_chunks also opens a transaction on it. Row conversion goes through hit_of and page_of
 * wherever whole chunks are read, so pages and missing values are treated alike. Ascending id
 * stands for reading order, and a chapter's smallest id for its first appearance.
 */
#include "server/retrieval/chunk_rows.h"

#include <algorithm>
#include <cmath>

namespace tessaro::retrieval {

std::optional<std::int64_t> page_of(const store::Stmt& row) {
  const Json page = row.col("page");
  if (page.is_number_integer()) return page.get<std::int64_t>();
  if (page.is_number_float()) {
    // The bound lies just under the int64 limit of about 9.223e18, since casting a larger value,
    // an infinity or a NaN is undefined. The cast drops the fraction: 3.7 gives page 3.
    const double v = page.get<double>();
    if (std::isfinite(v) && std::fabs(v) < 9.2e18) return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

ChunkHit hit_of(const store::Stmt& row) {
  return ChunkHit{row.integer("id"), row.text("chapter"), page_of(row), row.text("text"), std::nullopt};
}

namespace {

std::vector<ChunkHit> hits(store::Stmt st) {
  std::vector<ChunkHit> out;
  while (st.step()) out.push_back(hit_of(st));
  return out;
}

}  // namespace

// Give it a connection of its own: the transaction stays open after the return, so later reads
// there would still see the old snapshot. Nothing means the course has no row; a course that
// merely has no chunks gives an empty list.
std::optional<std::vector<Document>> course_chunks(store::Db& db, const std::string& course_id) {
  db.exec("BEGIN");  // one read snapshot for both statements; ends with the connection
  if (!store::course_exists(db, course_id)) return std::nullopt;
  // The left join keeps chunks without a mark; an inner join would return the marked ones alone.
  auto st = db.query(
      "SELECT c.id, c.text, c.chapter, c.page, s.chunk_id IS NOT NULL AS skipped FROM chunks c "
      "LEFT JOIN chunk_skips s ON s.chunk_id = c.id WHERE c.course_id=? ORDER BY c.id",
      course_id);
  std::vector<Document> docs;
  while (st.step()) {
    ChunkHit h = hit_of(st);
    docs.push_back(Document{h.id, std::move(h.text), std::move(h.chapter), h.page, st.integer("skipped") != 0});
  }
  return docs;
}

// The second read, marked chunks included, runs only when the first finds nothing. A chapter of
// five chunks, three of them marked, gives two hits for a limit of 8; the marked ones do not fill
// the rest.
std::vector<ChunkHit> first_chunks(store::Db& db, const std::string& course_id,
                                   const std::optional<std::string>& chapter, int limit) {
  // The placeholders here must agree with the values bound in read: course and chapter, or the
  // course alone, each followed by the limit.
  const std::string scope = chapter ? "course_id=? AND chapter=?" : "course_id=?";
  const auto read = [&](const std::string& where) {
    const std::string sql = "SELECT id,text,chapter,page FROM chunks WHERE " + where + " ORDER BY page, id LIMIT ?";
    return hits(chapter ? db.query(sql, course_id, *chapter, limit) : db.query(sql, course_id, limit));
  };
  std::vector<ChunkHit> out = read(scope + " AND NOT EXISTS (SELECT 1 FROM chunk_skips s WHERE s.chunk_id=chunks.id)");
  return out.empty() ? read(scope) : out;
}

// Grouped over the index chunks_by_chapter, these read the index alone: a catalogue
// costs its chapters' index entries, not the chunks' text.
std::vector<std::string> first_chapters(store::Db& db, const std::string& course_id) {
  // The test against '' drops NULL chapters too, as a comparison with NULL is not true.
  std::vector<std::string> out;
  auto st = db.query("SELECT chapter FROM chunks WHERE course_id=? AND chapter!='' GROUP BY chapter ORDER BY MIN(id)",
                     course_id);
  while (st.step()) out.push_back(st.text("chapter"));
  return out;
}

// A chapter found in two books goes to the one stored first: with chunk 5 in book A and chunk 9 in
// book B, it is listed once, with A. The left join keeps the chapter when the book's row is gone.
std::vector<ChapterBook> chapter_books(store::Db& db, const std::string& course_id) {
  std::vector<ChapterBook> out;
  // The bare resource_id beside MIN(id) is taken from the row of that minimum.
  auto st = db.query(
      "SELECT k.chapter, COALESCE(k.resource_id, '') AS resource_id, COALESCE(r.filename, '') AS filename "
      "FROM (SELECT chapter, resource_id, MIN(id) AS first FROM chunks WHERE course_id=? AND chapter!='' "
      "GROUP BY chapter) k LEFT JOIN resources r ON r.id = k.resource_id ORDER BY k.first",
      course_id);
  while (st.step()) out.push_back({st.text("chapter"), st.text("resource_id"), st.text("filename")});
  return out;
}

std::vector<CourseChapter> all_first_chapters(store::Db& db) {
  std::vector<CourseChapter> out;
  auto st = db.query(
      "SELECT course_id, chapter FROM chunks WHERE course_id IS NOT NULL AND chapter!='' "
      "GROUP BY course_id, chapter ORDER BY course_id, MIN(id)");
  while (st.step()) out.push_back({st.text("course_id"), st.text("chapter")});
  return out;
}

// The rows before the chunk are taken in descending order so that the limit keeps the nearest; the
// other half starts at the chunk itself, hence one more. For ids 1 to 8 of one resource, chunk 5
// and around 2, the halves are 4, 3 and 5, 6, 7, which the outer order makes 3 to 7. A negative
// around counts as 0 and gives the chunk alone.
std::vector<ChunkHit> chunk_window(store::Db& db, const std::string& resource_id, std::int64_t chunk_id,
                                   int around) {
  // Without this test, an id of another resource would give the rows around a chunk that is not
  // among them.
  if (!db.scalar("SELECT 1 FROM chunks WHERE id=? AND resource_id=?", chunk_id, resource_id).is_number())
    return {};
  // A resource's chunks were stored in one transaction, so its neighbours by id are next
  // to each other: each side is a short walk of the primary key from the chunk.
  return hits(db.query("SELECT * FROM (SELECT id,text,chapter,page FROM chunks WHERE resource_id=? AND id<? "
                       "ORDER BY id DESC LIMIT ?) "
                       "UNION ALL SELECT * FROM (SELECT id,text,chapter,page FROM chunks WHERE resource_id=? "
                       "AND id>=? ORDER BY id LIMIT ?) ORDER BY id",
                       resource_id, chunk_id, std::max(around, 0), resource_id, chunk_id, std::max(around, 0) + 1));
}

std::optional<std::int64_t> first_chunk_id(store::Db& db, const std::string& resource_id) {
  const Json id = db.scalar("SELECT MIN(id) FROM chunks WHERE resource_id=?", resource_id);
  // MIN over no rows still yields one row, holding NULL, so the value's type tells whether there
  // is a chunk.
  if (!id.is_number_integer()) return std::nullopt;
  return id.get<std::int64_t>();
}

// The courses' own rows are part of the union, so a course without resources, sessions or practice
// is listed too; the IN test drops events whose course is gone. Chunks are counted in a subquery
// because a join would multiply them by the events: 10 chunks and 3 events would count as 30.
std::vector<CourseSize> courses_by_recent_use(store::Db& db) {
  auto st = db.query(
      "SELECT u.course_id AS id, MAX(u.t) AS last_used,"
      " (SELECT COUNT(*) FROM chunks k WHERE k.course_id = u.course_id) AS chunks"
      " FROM (SELECT id AS course_id, created_at AS t FROM courses"
      " UNION ALL SELECT course_id, added_at FROM resources"
      " UNION ALL SELECT course_id, updated_at FROM sessions"
      " UNION ALL SELECT course_id, created_at FROM practice) u"
      " WHERE u.course_id IN (SELECT id FROM courses)"
      " GROUP BY u.course_id ORDER BY last_used DESC, u.course_id");
  std::vector<CourseSize> out;
  while (st.step()) out.push_back(CourseSize{st.text("id"), st.integer("chunks")});
  return out;
}

}  // namespace tessaro::retrieval
