#pragma once
// Retrieval with fallbacks and the context text given to the model.
#include <optional>
#include <string>
#include <vector>

#include "server/retrieval/chunk_hit.h"
#include "server/store/db.h"

namespace tessaro::retrieval {

// Ranked search (chapter words prepended), then the chapter's first chunks, then the
// course's first chunks; at most top_k hits with distinct ids.
std::vector<ChunkHit> retrieve_for(const store::Store& store, const std::string& course_id, const std::optional<std::string>& query,
                                   const std::optional<std::string>& chapter, int top_k = 8);
std::vector<ChunkHit> intro_chunks(const store::Store& store, const std::string& course_id, const std::optional<std::string>& chapter,
                                   int top_k = 8);
// Blocks headed 【[chapter] p.N】 joined by blank lines, held to max_chars code points.
std::string format_context(const std::vector<ChunkHit>& chunks, int max_chars = 6000);

}  // namespace tessaro::retrieval
