#include "server/retrieval/index_cache.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "server/retrieval/chunk_rows.h"
#include "server/store/db.h"

namespace tessaro::retrieval {
namespace {

// One table read and construction, shared by every caller that waits for it.
struct Build {
  explicit Build(bool background) : background(background) {}
  // The warm-up's, at low priority: a request that needs the course takes its place.
  const bool background;
  std::atomic<bool> given_up{false};  // checked after the table read and while tokenizing
  // Set once, under Cache::lock, when the build has finished.
  bool done = false;
  std::shared_ptr<const BM25> index;  // null when the course has no row
  std::exception_ptr error;
};

struct Entry {
  std::shared_ptr<const BM25> index;  // published; null until the first build of the entry ends
  // The entry's current build, the only one that may publish: a change of the chunks,
  // a request taking over from the warm-up or the entry's removal puts another (or
  // none) in its place, and what the build it replaced read is then out of date.
  std::shared_ptr<Build> building;
};

}  // namespace

struct IndexCache::State {
  // Guards everything below, for single operations only: never held while a table is
  // read, an index constructed or searched, or an old index freed.
  std::mutex lock;
  std::condition_variable finished;  // some build is done
  std::unordered_map<std::string, Entry> index;
  BuildHook hook;
};

namespace {

using Cache = IndexCache::State;

// A warm-up build that can no longer publish stops at its next check.
void give_up(const std::shared_ptr<Build>& b) {
  if (b && b->background) b->given_up = true;
}

// REQUIRES: c.lock held. Makes a new build the entry's current one; the caller runs it.
std::shared_ptr<Build> start_build(Entry& e, bool background) {
  give_up(e.building);
  e.building = std::make_shared<Build>(background);
  return e.building;
}

void call_hook(Cache& c, BuildStep step, const std::string& course_id) {
  BuildHook hook;
  {
    std::lock_guard lock(c.lock);
    hook = c.hook;
  }
  if (hook) hook(step, course_id);
}

// REQUIRES: `l` holds c.lock.
void wait_done(Cache& c, std::unique_lock<std::mutex>& l, const std::shared_ptr<Build>& b,
               const std::string& course_id) {
  if (b->done) return;
  l.unlock();
  call_hook(c, BuildStep::joined, course_id);
  l.lock();
  c.finished.wait(l, [&] { return b->done; });
}

// REQUIRES: `b` done.
std::shared_ptr<const BM25> result_of(const Build& b) {
  if (b.error) std::rethrow_exception(b.error);
  return b.index;
}

// Reads and constructs without the lock, then publishes if it is still the entry's
// current build; gives whether it was.
bool run(Cache& c, const store::Store& store, const std::string& course_id, const std::shared_ptr<Build>& b) {
  std::shared_ptr<const BM25> fresh;
  std::exception_ptr error;
  try {
    // Positions follow chunk ids: equal scores are ordered by position.
    std::optional<std::vector<Document>> docs;
    {
      store::Db db(store);
      docs = course_chunks(db, course_id);
    }
    call_hook(c, BuildStep::read, course_id);
    if (b->given_up) throw std::runtime_error("index build given up");
    if (docs) fresh = std::make_shared<const BM25>(std::move(*docs), 0, &b->given_up);
  } catch (...) {
    error = std::current_exception();
  }
  std::shared_ptr<const BM25> old;  // released after the lock, if it was the last holder
  bool current = false;
  {
    std::lock_guard lock(c.lock);
    b->done = true;
    b->index = fresh;
    b->error = error;
    auto it = c.index.find(course_id);
    current = it != c.index.end() && it->second.building == b;
    if (current) {
      Entry& e = it->second;
      e.building = nullptr;
      // A course without row keeps no entry; a failed build leaves the old index.
      if (!error) old = std::exchange(e.index, std::move(fresh));
      if (!e.index) c.index.erase(it);
    }
  }
  c.finished.notify_all();
  return current;
}

// The published index, or the result of the build under way or of a new one.
std::shared_ptr<const BM25> index_for(Cache& c, const store::Store& store, const std::string& course_id,
                                      bool background) {
  std::unique_lock l(c.lock);
  Entry& e = c.index[course_id];
  if (e.index) return e.index;
  std::shared_ptr<Build> b = e.building;
  if (b && b->background && !background) {
    // Waiting for low-priority work could hold the answer up for as long as the machine
    // is busy: this build replaces the warm-up's.
    b = nullptr;
  }
  if (!b) {
    b = start_build(e, background);
    l.unlock();
    run(c, store, course_id, b);
    l.lock();
  }
  wait_done(c, l, b, course_id);
  return result_of(*b);
}

}  // namespace

IndexCache::IndexCache() : state_(std::make_unique<State>()) {}
IndexCache::~IndexCache() = default;

std::shared_ptr<const BM25> cached_index(IndexCache& cache, const std::string& course_id) {
  Cache& c = cache.state();
  std::lock_guard lock(c.lock);
  auto it = c.index.find(course_id);
  return it == c.index.end() ? nullptr : it->second.index;
}

void build_index(IndexCache& cache, const store::Store& store, const std::string& course_id) {
  Cache& c = cache.state();
  std::unique_lock l(c.lock);
  // Whatever is under way read the table before the change: this build replaces it.
  std::shared_ptr<Build> b = start_build(c.index[course_id], false);
  l.unlock();
  const bool current = run(c, store, course_id, b);
  l.lock();
  result_of(*b);
  // A later change overtook this build and publishes instead; it read the table after
  // this change, so its index sees it too. (A warm-up build, only ever begun after a
  // removal of the entry, is not waited for.)
  while (!current) {
    auto it = c.index.find(course_id);
    if (it == c.index.end() || !it->second.building || it->second.building->background) return;
    const std::shared_ptr<Build> later = it->second.building;
    wait_done(c, l, later, course_id);
  }
}

void ensure_index(IndexCache& cache, const store::Store& store, const std::string& course_id) {
  index_for(cache.state(), store, course_id, false);
}

void warm_index(IndexCache& cache, const store::Store& store, const std::string& course_id) {
  index_for(cache.state(), store, course_id, true);
}

void drop_index(IndexCache& cache, const std::string& course_id) {
  Cache& c = cache.state();
  std::shared_ptr<const BM25> old;
  {
    std::lock_guard lock(c.lock);
    auto it = c.index.find(course_id);
    if (it == c.index.end()) return;
    give_up(it->second.building);
    old = std::move(it->second.index);
    c.index.erase(it);
  }
}

std::vector<ChunkHit> retrieve(IndexCache& cache, const store::Store& store, const std::string& course_id,
                              std::string_view query, int top_k) {
  const std::shared_ptr<const BM25> index = index_for(cache.state(), store, course_id, false);
  if (!index || index->N() == 0) return {};
  return index->search(query, top_k, BM25::ListPages::pass_over);
}

std::vector<ChunkHit> retrieve_in_chapter(IndexCache& cache, const store::Store& store, const std::string& course_id,
                                          std::string_view query, std::string_view chapter, int top_k) {
  const std::shared_ptr<const BM25> index = index_for(cache.state(), store, course_id, false);
  if (!index || index->N() == 0) return {};
  return index->search_in_chapter(query, chapter, top_k, BM25::ListPages::pass_over);
}

namespace {

std::size_t heap_bytes(const std::string& s) {
  const char* self = reinterpret_cast<const char*>(&s);
  const bool inline_text = s.data() >= self && s.data() < self + sizeof s;
  return inline_text ? 0 : s.capacity() + 1;
}

}  // namespace

std::size_t cache_memory_bytes(IndexCache& cache) {
  std::vector<std::shared_ptr<const BM25>> held;
  {
    Cache& c = cache.state();
    std::lock_guard lock(c.lock);
    for (const auto& [id, e] : c.index)
      if (e.index) held.push_back(e.index);
  }
  std::size_t bytes = 0;
  for (const auto& index : held) {
    bytes += index->memory_bytes();
    for (const Document& d : index->docs()) bytes += heap_bytes(d.text) + heap_bytes(d.chapter);
  }
  return bytes;
}

void set_build_hook(IndexCache& cache, BuildHook hook) {
  Cache& c = cache.state();
  std::lock_guard lock(c.lock);
  c.hook = std::move(hook);
}

}  // namespace tessaro::retrieval
