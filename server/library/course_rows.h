#pragma once
// The rows the course library writes and reads: courses, saved model configurations,
// resources and chunks. The SQL of the library lives here; the callers open the
// connection and own its transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json_writer.h"
#include "common/scalar.h"
#include "server/store/book_files.h"
#include "server/store/db.h"

namespace tessaro::library {

// A course row as create and import write it, each field stored as it was sent (null as
// NULL).
struct CourseRecord {
  std::string id;
  Scalar name, desc, provider, base_url, api_key, model;
  double temperature = 0.7;
  Scalar teaching_mode;
  std::string created_at;
};
void insert_course(store::Db& db, const CourseRecord& c);
// The settings a config update may change, as stored.
void update_course(store::Db& db, const std::string& id, const CourseRecord& c);

// The whole course row, keys in column order, or nothing.
std::optional<Json> course_row(store::Db& db, const std::string& id);
// The columns a config update starts from (name, desc, provider, base_url, api_key,
// model, temperature, teaching_mode), or nothing.
std::optional<Json> course_settings_row(store::Db& db, const std::string& id);
// The model settings columns (base_url, api_key, model, temperature), or nothing.
std::optional<Json> course_model_row(store::Db& db, const std::string& id);
// The course list's rows (id, name, desc, model, created_at), newest first (ties:
// latest stored first).
std::vector<Json> course_list_rows(store::Db& db);
std::int64_t course_count(store::Db& db);
// Chunks per course id, in one pass.
std::unordered_map<std::string, std::int64_t> chunk_counts(store::Db& db);
std::int64_t course_resource_count(store::Db& db, const std::string& course_id);
std::int64_t course_chunk_count(store::Db& db, const std::string& course_id);
// Everything of the course, its chunks' contents and index marks, its sessions' messages
// with their sources, stop marks and display titles, its history budget, its import record,
// its stored-file rows and the excerpts of its generated questions included.
void delete_course_rows(store::Db& db, const std::string& id);
// The rows delete_course_rows removes, but the course row, `batch` rows of a table at a
// time, each batch committed on a connection that may write on a full disk
// (Db::mark_freeing): a deletion needs log room about the size of what it frees, and
// small commits keep that within what the space reserve gives back. False when the disk
// took no more even so; the start-up sweep removes the rest then.
bool delete_course_rows_in_batches(const store::Store& store, const std::string& id, int batch = 1000);

// Records that the course came from a bundle that named it `source_name`.
void insert_course_import(store::Db& db, const std::string& course_id, const std::string& imported_at,
                          const std::string& source_name);
// Every import record: course_id, imported_at, source_name.
std::vector<Json> course_import_rows(store::Db& db);

// The course's stored history budget (code points), or nothing when it has none.
std::optional<std::int64_t> history_budget_row(store::Db& db, const std::string& course_id);
// Stores the course's history budget, replacing the one it had.
void set_history_budget(store::Db& db, const std::string& course_id, std::int64_t max_chars);

// Saved model configurations, newest first (ties: latest stored first).
std::vector<Json> model_config_rows(store::Db& db);
// The model settings of one saved configuration (base_url, api_key, model, temperature,
// provider), or nothing.
std::optional<Json> model_config_settings_row(store::Db& db, const std::string& id);
void insert_model_config(store::Db& db, const std::string& id, const std::string& name, const Scalar& base_url,
                         const Scalar& api_key, const Scalar& model, double temperature, const Scalar& provider);
void delete_model_config(store::Db& db, const std::string& id);

// A resource row and the chunks that follow it. A chunk of a table of contents or an
// index (retrieval/list_pages.h) is marked in chunk_skips as well.
void insert_resource(store::Db& db, const std::string& id, const std::string& course_id, const Json& filename,
                     const Json& rtype, const Json& added_at, const Json& chunk_count);
void insert_chunk(store::Db& db, const std::string& course_id, const std::string& resource_id, const Json& text,
                  const Json& chapter, const Json& page);
// The row of a resource's stored original (book_files.h); `page_count` null for a
// file without pages.
void insert_resource_file(store::Db& db, const std::string& resource_id, const store::BookFile& file,
                          const Json& page_count);
// A stored original as its rows name it.
struct BookRow {
  std::string resource_id, ext;
  store::BookFile file;  // as recorded when it was written
};
// The stored originals of the course's resources, in storage order.
std::vector<BookRow> course_books(store::Db& db, const std::string& course_id);
// True when the course has a resource with this id.
bool course_has_resource(store::Db& db, const std::string& course_id, const std::string& resource_id);
// The stored original of the resource, or nothing.
std::optional<BookRow> resource_book(store::Db& db, const std::string& resource_id);
// The resource's chunks with the sources (of tutor messages and of generated questions)
// that name them and their contents and index marks, its stored-file row and its row;
// gives the number of chunks removed.
int delete_resource_rows(store::Db& db, const std::string& resource_id);
// A chunk's place and chapter, as re-chaptering reads them.
struct ChunkChapter {
  std::int64_t id = 0;
  std::optional<std::int64_t> page;
  std::string chapter;  // "" for NULL
};
// The resource's chunks in storage order.
std::vector<ChunkChapter> resource_chunk_chapters(store::Db& db, const std::string& resource_id);
void set_chunk_chapter(store::Db& db, std::int64_t chunk_id, const std::string& chapter);
// The book list: the course's resources in storage order, each with id, filename,
// rtype, added_at, chunk_count, pages (page_count of its stored file, null without one)
// and has_original (0 or 1).
std::vector<Json> resource_list_rows(store::Db& db, const std::string& course_id);

// The course's resources (id, filename, rtype, added_at, chunk_count) and chunks
// (resource_id, chapter, page, text) in storage order, as a bundle carries them.
std::vector<Json> resource_rows(store::Db& db, const std::string& course_id);
std::vector<Json> bundle_chunk_rows(store::Db& db, const std::string& course_id);

}  // namespace tessaro::library
