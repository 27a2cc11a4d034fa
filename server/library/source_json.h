#pragma once
// How the answers that point into a book name the place of a chunk.
#include <optional>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "server/library/book_rows.h"
#include "server/library/label_cache.h"
#include "server/store/db.h"

namespace tessaro::library {

// The printed label of each source's page, in order (nothing where there is none); the
// labels of each resource are looked up once, in `caches`.
std::vector<std::optional<std::string>> source_labels(const store::Store& store, BookCaches& caches,
                                                      const std::vector<ChunkSource>& sources);

// A book's title as citations name it: its file name without the extension ("" for a
// resource without a name).
std::string book_title(const Json& filename);

// {"chunk_id", "resource_id", "filename", "chapter", "page", "label"}; the caller adds
// the members of its own answer after these.
Json source_json(const ChunkSource& source, const std::optional<std::string>& label);

}  // namespace tessaro::library
