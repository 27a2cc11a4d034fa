/*
 * Runs the SQL for courses and what belongs to them: resources, chunks, stored originals, import
 * records, history budgets and model configurations. Most functions work on the caller's store::Db
 * and leave the commit to it, so several calls can be combined into one change.
 * delete_course_rows_in_batches is the exception, opening and committing a Db for each batch. Both
 * course deletions walk the one table kCourseRows, whose order matters because many of its
 * conditions find rows through their parents. Inserting a chunk may also add a chunk_skips row,
 * which the deletions clear before the chunk.
 */
#include "server/library/course_rows.h"

#include "server/retrieval/list_pages.h"

namespace tessaro::library {

void insert_course(store::Db& db, const CourseRecord& c) {
  db.run("INSERT INTO courses (id, name, desc, provider, base_url, api_key, model, temperature, "
         "teaching_mode, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
         c.id, c.name, c.desc, c.provider, c.base_url, c.api_key, c.model, c.temperature, c.teaching_mode,
         c.created_at);
}

// The row is chosen by `id`; c.id and c.created_at are ignored. An unknown id changes nothing and
// is not reported.
void update_course(store::Db& db, const std::string& id, const CourseRecord& c) {
  db.run("UPDATE courses SET name=?, desc=?, provider=?, base_url=?, api_key=?, model=?, temperature=?, "
         "teaching_mode=? WHERE id=?",
         c.name, c.desc, c.provider, c.base_url, c.api_key, c.model, c.temperature, c.teaching_mode, id);
}

std::optional<Json> course_row(store::Db& db, const std::string& id) {
  return db.one("SELECT * FROM courses WHERE id=?", id);
}

// The same eight columns that update_course writes, so a caller can read them, change some and
// write all of them back.
std::optional<Json> course_settings_row(store::Db& db, const std::string& id) {
  return db.one(
      "SELECT name, desc, provider, base_url, api_key, model, temperature, teaching_mode FROM courses WHERE id=?", id);
}

std::optional<Json> course_model_row(store::Db& db, const std::string& id) {
  return db.one("SELECT base_url, api_key, model, temperature FROM courses WHERE id=?", id);
}

// The settings and the key stay out of the list. Courses with the same created_at come latest
// inserted first, by rowid.
std::vector<Json> course_list_rows(store::Db& db) {
  return db.all("SELECT id, name, desc, model, created_at FROM courses ORDER BY created_at DESC, rowid DESC");
}

std::int64_t course_count(store::Db& db) { return db.scalar("SELECT COUNT(*) FROM courses").get<std::int64_t>(); }

// A course without chunks forms no group and so is missing from the map; callers must take a
// missing id as 0.
std::unordered_map<std::string, std::int64_t> chunk_counts(store::Db& db) {
  std::unordered_map<std::string, std::int64_t> counts;
  auto st = db.query("SELECT course_id, COUNT(*) AS n FROM chunks GROUP BY course_id");
  while (st.step()) counts[st.text("course_id")] = st.integer("n");
  return counts;
}

std::int64_t course_resource_count(store::Db& db, const std::string& course_id) {
  return db.scalar("SELECT COUNT(*) FROM resources WHERE course_id=?", course_id).get<std::int64_t>();
}

std::int64_t course_chunk_count(store::Db& db, const std::string& course_id) {
  return db.scalar("SELECT COUNT(*) FROM chunks WHERE course_id=?", course_id).get<std::int64_t>();
}

namespace {

// Where each table holds rows of a course ("?" its id), the rows that name others'
// rows before those: a deletion cut short leaves no row whose parent is gone before it.
struct CourseRows {
  const char* table;
  // Holds exactly one "?", since both deletions bind the course id once per statement.
  const char* where;
};
// Messages carry no course id, so their dependent rows are reached through messages and then
// sessions. This works only while both parents still exist.
#define TESSARO_OF_MESSAGES "message_id IN (SELECT id FROM messages WHERE session_id IN (SELECT id FROM sessions WHERE course_id=?))"
// If "messages" came before "message_sources", the subselect would find no messages and the source
// rows would stay for good. A new table with rows of a course needs a line here, above each table
// its condition reads, or both deletions will leave its rows behind.
constexpr CourseRows kCourseRows[] = {
    {"chunk_skips", "chunk_id IN (SELECT id FROM chunks WHERE course_id=?)"},
    {"question_sources", "course_id=?"},
    {"message_sources", TESSARO_OF_MESSAGES},
    {"message_stops", TESSARO_OF_MESSAGES},
    {"message_label_heads", TESSARO_OF_MESSAGES},
    {"message_queries", TESSARO_OF_MESSAGES},
    {"messages", "session_id IN (SELECT id FROM sessions WHERE course_id=?)"},
    {"session_titles", "session_id IN (SELECT id FROM sessions WHERE course_id=?)"},
    {"sessions", "course_id=?"},
    {"chunks", "course_id=?"},
    {"resource_files", "resource_id IN (SELECT id FROM resources WHERE course_id=?)"},
    {"book_languages", "course_id=?"},
    {"resources", "course_id=?"},
    {"practice", "course_id=?"},
    {"course_history_budget", "course_id=?"},
    {"course_imports", "course_id=?"},
    {"review_log", "course_id=?"},
    {"review_cards", "course_id=?"},
    {"course_review_settings", "course_id=?"},
    {"course_query_planning", "course_id=?"},
};
#undef TESSARO_OF_MESSAGES

}  // namespace

// Deletes everything on the caller's Db without committing, so the course goes as a whole or not
// at all with the caller's transaction.
void delete_course_rows(store::Db& db, const std::string& id) {
  db.run("DELETE FROM courses WHERE id=?", id);
  for (const CourseRows& t : kCourseRows)
    db.run(std::string("DELETE FROM ") + t.table + " WHERE " + t.where, id);
}

// Does not touch the row in "courses", only the tables listed above. REQUIRES: batch > 0, as with
// 0 no loop would start and true would be returned with nothing deleted. False means the disk was
// full and rows may remain; what earlier batches committed stays deleted.
bool delete_course_rows_in_batches(const store::Store& store, const std::string& id, int batch) {
  for (const CourseRows& t : kCourseRows) {
    // The limit sits in a subselect because SQLite accepts DELETE with LIMIT only when built with
    // that option. The "?" of the condition comes before that of LIMIT, hence the binding order
    // id, batch.
    const std::string sql = std::string("DELETE FROM ") + t.table + " WHERE rowid IN (SELECT rowid FROM " + t.table +
                            " WHERE " + t.where + " LIMIT ?)";
    // Starting from `batch` lets the first pass run; a pass that removes nothing ends the table.
    // With 250 rows and a batch of 100 the passes remove 100, 100, 50 and 0.
    for (int removed = batch; removed > 0;) {
      try {
        store::retry_when_full([&] {
          // A new Db for each attempt, so a failed one leaves nothing behind for the next to build
          // on.
          store::Db db(store);
          db.mark_freeing();
          removed = db.run(sql, id, batch);
          db.commit();
        });
      } catch (const store::DiskFull&) {
        return false;  // the start-up sweep removes the rest
      }
    }
  }
  return true;
}

void insert_course_import(store::Db& db, const std::string& course_id, const std::string& imported_at,
                          const std::string& source_name) {
  db.run("INSERT INTO course_imports (course_id, imported_at, source_name) VALUES (?, ?, ?)", course_id, imported_at,
         source_name);
}

// Covers all courses at once and in no set order; the caller matches rows by course_id.
std::vector<Json> course_import_rows(store::Db& db) {
  return db.all("SELECT course_id, imported_at, source_name FROM course_imports");
}

// A missing row and a stored NULL both give nothing, so callers cannot tell them apart. A stored 0
// is returned as 0.
std::optional<std::int64_t> history_budget_row(store::Db& db, const std::string& course_id) {
  auto st = db.query("SELECT max_chars FROM course_history_budget WHERE course_id=?", course_id);
  if (!st.step() || st.is_null("max_chars")) return std::nullopt;
  return st.integer("max_chars");
}

// Inserts the first time and overwrites after that, which relies on course_id being unique in the
// table.
void set_history_budget(store::Db& db, const std::string& course_id, std::int64_t max_chars) {
  db.run("INSERT INTO course_history_budget (course_id, max_chars) VALUES (?, ?) "
         "ON CONFLICT(course_id) DO UPDATE SET max_chars=excluded.max_chars",
         course_id, max_chars);
}

std::vector<Json> model_config_rows(store::Db& db) {
  return db.all(
      "SELECT id, name, base_url, api_key, model, temperature, provider FROM model_configs "
      "ORDER BY created_at DESC, rowid DESC");
}

std::optional<Json> model_config_settings_row(store::Db& db, const std::string& id) {
  return db.one("SELECT base_url, api_key, model, temperature, provider FROM model_configs WHERE id=?", id);
}

// created_at is taken here, unlike insert_course, which stores the time its record brings.
void insert_model_config(store::Db& db, const std::string& id, const std::string& name, const Scalar& base_url,
                         const Scalar& api_key, const Scalar& model, double temperature, const Scalar& provider) {
  db.run("INSERT INTO model_configs (id, name, base_url, api_key, model, temperature, provider, created_at) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
         id, name, base_url, api_key, model, temperature, provider, store::now_iso(db));
}

void delete_model_config(store::Db& db, const std::string& id) { db.run("DELETE FROM model_configs WHERE id=?", id); }

// chunk_count is stored as passed and not counted from "chunks", so the caller must keep it in
// step with the chunks it inserts.
void insert_resource(store::Db& db, const std::string& id, const std::string& course_id, const Json& filename,
                     const Json& rtype, const Json& added_at, const Json& chunk_count) {
  db.run("INSERT INTO resources (id, course_id, filename, rtype, added_at, chunk_count) VALUES (?, ?, ?, ?, ?, ?)",
         id, course_id, filename, rtype, added_at, chunk_count);
}

// Stores the chunk and, when its text is recognised as a list page, a chunk_skips row with the
// kind's name. Text that is not a string is stored without that test.
void insert_chunk(store::Db& db, const std::string& course_id, const std::string& resource_id, const Json& text,
                  const Json& chapter, const Json& page) {
  db.run("INSERT INTO chunks (course_id, resource_id, text, chapter, page) VALUES (?, ?, ?, ?, ?)", course_id,
         resource_id, text, chapter, page);
  // get_ref below throws on a JSON value of another type, so this check must come first.
  if (!text.is_string()) return;
  // last_insert_rowid() is evaluated before this insert runs, so it still names the chunk. Another
  // insert on `db` between the two would attach the skip to the wrong row.
  if (const auto kind = retrieval::list_page_kind(text.get_ref<const std::string&>()))
    db.run("INSERT INTO chunk_skips (chunk_id, kind) VALUES (?, ?)", db.last_insert_rowid(),
           retrieval::list_page_name(*kind));
}

void insert_resource_file(store::Db& db, const std::string& resource_id, const store::BookFile& file,
                          const Json& page_count) {
  db.run("INSERT INTO resource_files (resource_id, size, page_count, sha256) VALUES (?, ?, ?, ?)", resource_id,
         file.size, page_count, file.sha256);
}

namespace {

// The BookRow of a row with resource_id, rtype, size and sha256; nothing for a type
// whose originals are not kept.
std::optional<BookRow> book_of(const store::Stmt& st) {
  // The columns are read by name, so both queries that use this must select all four.
  auto ext = store::book_ext(st.text("rtype"));
  if (!ext) return std::nullopt;
  return BookRow{st.text("resource_id"), *ext, store::BookFile{st.integer("size"), st.text("sha256")}};
}

}  // namespace

// In the order the resources were added. The inner join drops resources without a stored file, and
// book_of drops types whose originals are not kept, so the result can be shorter than the resource
// list.
std::vector<BookRow> course_books(store::Db& db, const std::string& course_id) {
  std::vector<BookRow> books;
  auto st = db.query(
      "SELECT f.resource_id, r.rtype, f.size, f.sha256 FROM resources r JOIN resource_files f ON f.resource_id = r.id "
      "WHERE r.course_id=? ORDER BY r.rowid",
      course_id);
  while (st.step())
    if (auto b = book_of(st)) books.push_back(std::move(*b));
  return books;
}

bool course_has_resource(store::Db& db, const std::string& course_id, const std::string& resource_id) {
  // Both ids must match: a resource of another course gives false, just as an unknown one does.
  return db.one("SELECT 1 FROM resources WHERE id=? AND course_id=?", resource_id, course_id).has_value();
}

// Nothing when the resource is unknown, has no stored file, or is of a type whose originals are
// not kept.
std::optional<BookRow> resource_book(store::Db& db, const std::string& resource_id) {
  auto st = db.query(
      "SELECT f.resource_id, r.rtype, f.size, f.sha256 FROM resource_files f JOIN resources r ON r.id = f.resource_id "
      "WHERE f.resource_id=?",
      resource_id);
  return st.step() ? book_of(st) : std::nullopt;
}

// Returns how many chunks were deleted, 0 for an unknown id. The first three deletions find their
// rows through "chunks" and must run before the chunks go.
int delete_resource_rows(store::Db& db, const std::string& resource_id) {
  db.run("DELETE FROM message_sources WHERE chunk_id IN (SELECT id FROM chunks WHERE resource_id=?)", resource_id);
  db.run("DELETE FROM question_sources WHERE chunk_id IN (SELECT id FROM chunks WHERE resource_id=?)", resource_id);
  db.run("DELETE FROM chunk_skips WHERE chunk_id IN (SELECT id FROM chunks WHERE resource_id=?)", resource_id);
  int chunks = db.run("DELETE FROM chunks WHERE resource_id=?", resource_id);
  db.run("DELETE FROM resource_files WHERE resource_id=?", resource_id);
  db.run("DELETE FROM resources WHERE id=?", resource_id);
  // Matched by resource_id directly, with no lookup in "resources", so it can follow that
  // deletion.
  db.run("DELETE FROM book_languages WHERE resource_id=?", resource_id);
  return chunks;
}

std::vector<ChunkChapter> resource_chunk_chapters(store::Db& db, const std::string& resource_id) {
  std::vector<ChunkChapter> out;
  auto st = db.query("SELECT id, page, chapter FROM chunks WHERE resource_id=? ORDER BY id", resource_id);
  // A NULL page becomes nullopt, which keeps it apart from a page numbered 0.
  while (st.step())
    out.push_back(ChunkChapter{st.integer("id"), st.is_null("page") ? std::nullopt : std::optional(st.integer("page")),
                               st.text("chapter")});
  return out;
}

// The chunk_skips row needs no change, as the kind is worked out from the text alone.
void set_chunk_chapter(store::Db& db, std::int64_t chunk_id, const std::string& chapter) {
  db.run("UPDATE chunks SET chapter=? WHERE id=?", chapter, chunk_id);
}

// The left join keeps resources without a stored file: `pages` is then NULL and has_original 0.
// `pages` can be NULL for a stored file too, so has_original tests the joined key instead.
std::vector<Json> resource_list_rows(store::Db& db, const std::string& course_id) {
  return db.all(
      "SELECT r.id, r.filename, r.rtype, r.added_at, r.chunk_count, f.page_count AS pages, "
      "f.resource_id IS NOT NULL AS has_original FROM resources r LEFT JOIN resource_files f ON f.resource_id = r.id "
      "WHERE r.course_id=? ORDER BY r.rowid",
      course_id);
}

std::vector<Json> resource_rows(store::Db& db, const std::string& course_id) {
  return db.all("SELECT id, filename, rtype, added_at, chunk_count FROM resources WHERE course_id=? ORDER BY rowid",
                course_id);
}

// Ordered by id, not grouped by resource; each row carries its resource_id so that the caller can
// tell whose chunk it is.
std::vector<Json> bundle_chunk_rows(store::Db& db, const std::string& course_id) {
  return db.all("SELECT resource_id, chapter, page, text FROM chunks WHERE course_id=? ORDER BY id", course_id);
}

}  // namespace tessaro::library
