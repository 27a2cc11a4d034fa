#include "server/retrieval/index_cache.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "server/retrieval/chunk_rows.h"
#include "server/store/db.h"

namespace tessaro::retrieval {
namespace {

// One table read and construction, shared by every caller that waits for it.
struct Build {
  explicit Build(std::uint64_t g) : generation(g) {}
  const std::uint64_t generation;
  // Set once, under Cache::lock, when the build has finished.
  bool done = false;
  std::shared_ptr<const BM25> index;  // null when the course has no row
  std::exception_ptr error;
};

struct Entry {
  std::uint64_t generation = 0;
  std::shared_ptr<const BM25> index;  // published; null until the first build of the entry ends
  std::shared_ptr<Build> building;    // the build of `generation` under way, if any
};

struct Cache {
  // Guards everything below, for single operations only: never held while a table is
  // read, an index constructed or searched, or an old index freed.
  std::mutex lock;
  std::condition_variable finished;  // some build is done
  // Generations come from one counter for all courses, so an entry made anew after a
  // removal never repeats a generation that a late build still carries.
  std::uint64_t generations = 0;
  std::unordered_map<std::string, Entry> index;
  BuildHook hook;
};

// Never destroyed: connection threads may still search while the process exits.
Cache& cache() {
  static Cache* c = new Cache;
  return *c;
}

// REQUIRES: c.lock held.
Entry& entry(Cache& c, const std::string& course_id) {
  auto [it, made] = c.index.try_emplace(course_id);
  if (made) it->second.generation = ++c.generations;
  return it->second;
}

// REQUIRES: c.lock held. Starts a build of the entry's generation; the caller runs it.
std::shared_ptr<Build> start_build(Entry& e) {
  e.building = std::make_shared<Build>(e.generation);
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

// Reads and constructs without the lock, then publishes into the entry if it is still of
// the generation the build began in; gives whether it was.
bool run(Cache& c, const store::Store& store, const std::string& course_id, const std::shared_ptr<Build>& b) {
  std::shared_ptr<const BM25> fresh;
  std::exception_ptr error;
  try {
    std::optional<std::vector<ChunkHit>> rows;
    {
      store::Db db(store);
      rows = course_chunks(db, course_id);
    }
    call_hook(c, BuildStep::read, course_id);
    if (rows) {
      std::vector<Document> docs;
      docs.reserve(rows->size());
      // Positions must follow chunk ids: equal scores are ordered by position.
      for (ChunkHit& h : *rows) docs.push_back(Document{h.id, std::move(h.text), std::move(h.chapter), h.page});
      rows.reset();
      fresh = std::make_shared<const BM25>(std::move(docs));
    }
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
    current = it != c.index.end() && it->second.generation == b->generation;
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
std::shared_ptr<const BM25> index_for(const store::Store& store, const std::string& course_id) {
  Cache& c = cache();
  std::unique_lock l(c.lock);
  Entry& e = entry(c, course_id);
  if (e.index) return e.index;
  std::shared_ptr<Build> b = e.building;
  if (!b) {
    b = start_build(e);
    l.unlock();
    run(c, store, course_id, b);
    l.lock();
  }
  wait_done(c, l, b, course_id);
  return result_of(*b);
}

}  // namespace

std::shared_ptr<const BM25> cached_index(const std::string& course_id) {
  Cache& c = cache();
  std::lock_guard lock(c.lock);
  auto it = c.index.find(course_id);
  return it == c.index.end() ? nullptr : it->second.index;
}

void build_index(const store::Store& store, const std::string& course_id) {
  Cache& c = cache();
  std::unique_lock l(c.lock);
  Entry& e = entry(c, course_id);
  e.generation = ++c.generations;  // whatever is under way read the table before the change
  std::shared_ptr<Build> b = start_build(e);
  l.unlock();
  const bool current = run(c, store, course_id, b);
  l.lock();
  result_of(*b);
  // A later change overtook this build and publishes instead; it read the table after
  // this change, so its index sees it too.
  while (!current) {
    auto it = c.index.find(course_id);
    if (it == c.index.end() || !it->second.building) return;
    const std::shared_ptr<Build> later = it->second.building;
    wait_done(c, l, later, course_id);
  }
}

void ensure_index(const store::Store& store, const std::string& course_id) { index_for(store, course_id); }

void drop_index(const std::string& course_id) {
  Cache& c = cache();
  std::shared_ptr<const BM25> old;
  {
    std::lock_guard lock(c.lock);
    auto it = c.index.find(course_id);
    if (it == c.index.end()) return;
    old = std::move(it->second.index);
    c.index.erase(it);
  }
}

std::vector<ChunkHit> retrieve(const store::Store& store, const std::string& course_id, std::string_view query, int top_k) {
  const std::shared_ptr<const BM25> index = index_for(store, course_id);
  if (!index || index->N() == 0) return {};
  return index->search(query, top_k);
}

namespace {

std::size_t heap_bytes(const std::string& s) {
  const char* self = reinterpret_cast<const char*>(&s);
  const bool inline_text = s.data() >= self && s.data() < self + sizeof s;
  return inline_text ? 0 : s.capacity() + 1;
}

}  // namespace

std::size_t cache_memory_bytes() {
  std::vector<std::shared_ptr<const BM25>> held;
  {
    Cache& c = cache();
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

void set_build_hook(BuildHook hook) {
  Cache& c = cache();
  std::lock_guard lock(c.lock);
  c.hook = std::move(hook);
}

}  // namespace tessaro::retrieval
