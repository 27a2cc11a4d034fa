#pragma once
// Reading rows of `chunks` (id, text, chapter, page) into retrieval records: the SQL of
// the retrieval subsystem lives here. Chunks marked in chunk_skips are pages of a book's
// contents or index (list_pages.h).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/retrieval/bm25.h"
#include "server/retrieval/chunk_hit.h"
#include "server/store/db.h"

namespace tessaro::retrieval {

// The row's page: an integer, or nothing for NULL. A fraction that an import stored is
// cut to its integer part; text that is no number counts as no page.
std::optional<std::int64_t> page_of(const store::Stmt& row);
// The current row as a hit without score; a NULL chapter becomes "".
ChunkHit hit_of(const store::Stmt& row);

// Every chunk of the course in storage (id) order, as the documents of its index, contents
// and index pages marked; nothing when the course has no row. Chunks, marks and course row
// are read in one snapshot, so a deletion that commits meanwhile shows in none or in all.
std::optional<std::vector<Document>> course_chunks(store::Db& db, const std::string& course_id);
// The first `limit` chunks of the course, or of its chapter when `chapter` is given:
// NULL pages first, then by page, then by id. Contents and index pages are passed over
// while the course (or chapter) has other chunks.
std::vector<ChunkHit> first_chunks(store::Db& db, const std::string& course_id,
                                   const std::optional<std::string>& chapter, int limit);
// The course's distinct non-empty chapters in order of first appearance (storage order).
std::vector<std::string> first_chapters(store::Db& db, const std::string& course_id);

// A chapter and the book that holds its first chunk (empty id and name for chunks that
// came without a book, a name of "" for a book row that is gone).
struct ChapterBook {
  std::string chapter, resource_id, filename;
};
// first_chapters of the course, each with its book.
std::vector<ChapterBook> chapter_books(store::Db& db, const std::string& course_id);

struct CourseChapter {
  std::string course_id, chapter;
};
// first_chapters of every course at once, course after course (each course's rows together,
// in its order of first appearance). Chunks without a course are left out.
std::vector<CourseChapter> all_first_chapters(store::Db& db);
// Chunk `chunk_id` of the resource with up to `around` chunks of the same resource
// before it and as many after it, in reading (storage) order; empty when the resource
// has no such chunk.
std::vector<ChunkHit> chunk_window(store::Db& db, const std::string& resource_id, std::int64_t chunk_id,
                                   int around = 3);
// The resource's first chunk in reading order; nothing when it has none.
std::optional<std::int64_t> first_chunk_id(store::Db& db, const std::string& resource_id);

// A course and how many chunks it has.
struct CourseSize {
  std::string course_id;
  std::int64_t chunks = 0;
};
// Every course, most recently used first. A course's last use is the latest of its
// creation (courses.created_at), its resources' addition (resources.added_at), its
// sessions' last turn (sessions.updated_at) and its practice attempts
// (practice.created_at); courses without any of these come last, ties by id.
std::vector<CourseSize> courses_by_recent_use(store::Db& db);

}  // namespace tessaro::retrieval
