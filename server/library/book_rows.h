#pragma once
// The rows the book reader, the sources of tutor turns and the course search read: a
// resource with its stored original, its chapters, and chunks with their resource. The
// SQL of these lives here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "server/store/db.h"

namespace tessaro::library {

// A resource as the reader opens it.
struct BookRecord {
  std::string id, course_id;
  Json filename, rtype;                // as stored (null when NULL)
  std::optional<std::int64_t> pages;   // page_count of its stored original
  bool has_original = false;           // a resource_files row names its original
};
// The resource `resource_id`, or nothing when there is none or its course is gone
// (read in one statement, so a course deletion shows as either).
std::optional<BookRecord> book_record(store::Db& db, const std::string& resource_id);

// Where a chapter of a resource begins.
struct ChapterStart {
  std::string title;
  std::optional<std::int64_t> page;  // that of its first chunk
};
// The distinct non-empty chapters of the resource's chunks, in reading (storage) order.
std::vector<ChapterStart> chapter_starts(store::Db& db, const std::string& resource_id);

// A chunk with the resource it came from.
struct ChunkSource {
  std::int64_t chunk_id = 0;
  std::string resource_id;
  Json filename;                     // null when the resource has no row (an import's leftovers)
  Json rtype;                        // null then
  bool has_original = false;
  std::string chapter;               // "" for NULL
  std::optional<std::int64_t> page;
  std::string text;
};
// The chunks with these ids, in the order of `ids`; ids of chunks that are gone are left out.
std::vector<ChunkSource> chunk_sources(store::Db& db, const std::vector<std::int64_t>& ids);

// How many books (resources) the course has.
std::int64_t course_book_count(store::Db& db, const std::string& course_id);

}  // namespace tessaro::library
