#pragma once
// INDEX: one immutable BM25 index per course. Builds are serialised by INDEX_LOCK;
// lookups never wait for a build and keep the index they found alive.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/retrieval/bm25.h"
#include "server/retrieval/chunk_hit.h"
#include "server/store/db.h"

namespace tessaro::retrieval {

// Reads the course's chunks and publishes a new index, replacing any earlier one; a
// course that has no row (any more) keeps no entry.
void build_index(const store::Store& store, const std::string& course_id);
// build_index when the cache has no entry for the course.
void ensure_index(const store::Store& store, const std::string& course_id);
// Removes the course's entry (course deletion); does not take INDEX_LOCK.
void drop_index(const std::string& course_id);
// The published index of the course, or null; the caller's copy stays valid whatever
// happens to the entry afterwards.
std::shared_ptr<const BM25> cached_index(const std::string& course_id);
// Ranked hits, best first; empty when the course has no index or no documents.
std::vector<ChunkHit> retrieve(const store::Store& store, const std::string& course_id, std::string_view query, int top_k = 8);

}  // namespace tessaro::retrieval
