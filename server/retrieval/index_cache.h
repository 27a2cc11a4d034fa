#pragma once
// INDEX: one immutable BM25 index per course.
//
// Builds run per course, with no lock held while one reads the table or constructs: a
// build of one course never holds up a lookup or a build of another. A caller that finds
// its course's build under way waits for that build instead of starting a second one,
// except that a request never waits for the low-priority build of the warm-up: it takes
// the warm-up's place. Lookups never wait for a rebuild (a search during one uses the
// index published before it) and keep the index they found alive.
//
// Only a course's current build may publish. A change of its chunks (build_index after
// the change committed) and its deletion (drop_index after the deletion committed) put
// an end to that of whatever build is under way, so a build that read the table before
// a change never replaces what came after it.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/retrieval/bm25.h"
#include "server/retrieval/chunk_hit.h"
#include "server/store/db.h"

namespace tessaro::retrieval {

// The published indexes and the builds under way: one for the server (app::Services),
// one of its own for a test. Thread-safe through the functions below; never copied.
class IndexCache {
 public:
  IndexCache();
  ~IndexCache();
  IndexCache(const IndexCache&) = delete;
  IndexCache& operator=(const IndexCache&) = delete;

  struct State;  // index_cache.cpp
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// Call after committing a change of the course's chunks. Reads the table and publishes a
// new index, replacing any earlier one; returns once an index that sees the change is in
// place (this call's own, or that of a later change's build that overtook it). A course
// that has no row (any more) keeps no entry. Throws when the table cannot be read.
void build_index(IndexCache& cache, const store::Store& store, const std::string& course_id);
// Builds when the cache has no entry for the course, or waits for the build under way.
void ensure_index(IndexCache& cache, const store::Store& store, const std::string& course_id);
// ensure_index for the background warm-up: its build gives way (stops, publishing
// nothing) as soon as a request needs the course, and that request builds instead.
void warm_index(IndexCache& cache, const store::Store& store, const std::string& course_id);
// Removes the course's entry after its deletion committed; a build under way for it
// publishes nothing.
void drop_index(IndexCache& cache, const std::string& course_id);
// The published index of the course, or null; the caller's copy stays valid whatever
// happens to the entry afterwards.
std::shared_ptr<const BM25> cached_index(IndexCache& cache, const std::string& course_id);
// Ranked hits, best first; empty when the course has no index or no documents. Contents
// and index pages are passed over while the course has other chunks.
std::vector<ChunkHit> retrieve(IndexCache& cache, const store::Store& store, const std::string& course_id,
                              std::string_view query, int top_k = 8);
// retrieve over the chunks whose chapter is `chapter` alone, scored as in the whole
// course.
std::vector<ChunkHit> retrieve_in_chapter(IndexCache& cache, const store::Store& store, const std::string& course_id,
                                          std::string_view query, std::string_view chapter, int top_k = 8);

// Heap bytes held by the published indexes, chunk texts included (an estimate from the
// containers' capacities).
std::size_t cache_memory_bytes(IndexCache& cache);

// Test seam. `read`: on the building thread, once the table has been read and before
// anything is published; `joined`: on a caller that found a build of the course under
// way, just before it waits for that build. A hook that throws at `read` fails the build.
enum class BuildStep { read, joined };
using BuildHook = std::function<void(BuildStep, const std::string& course_id)>;
// Replaces the hook; null (the default) for none.
void set_build_hook(IndexCache& cache, BuildHook hook);

}  // namespace tessaro::retrieval
