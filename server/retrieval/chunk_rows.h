#pragma once
// Reading rows of `chunks` (id, text, chapter, page) into retrieval records.
#include <cstdint>
#include <optional>

#include "server/retrieval/chunk_hit.h"
#include "server/store/db.h"

namespace tessaro::retrieval {

// The row's page: an integer, or nothing for NULL. A fraction that an import stored is
// cut to its integer part; text that is no number counts as no page.
std::optional<std::int64_t> page_of(const store::Stmt& row);
// The current row as a hit without score; a NULL chapter becomes "".
ChunkHit hit_of(const store::Stmt& row);

}  // namespace tessaro::retrieval
