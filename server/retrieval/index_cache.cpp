#include "server/retrieval/index_cache.h"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "server/retrieval/chunk_rows.h"
#include "server/store/db.h"

namespace tessaro::retrieval {
namespace {

struct Cache {
  // INDEX_LOCK: held by build_index for the whole table read and construction.
  std::mutex build_lock;
  // Guards single operations on `index` only; never held while building or searching.
  std::mutex map_lock;
  std::unordered_map<std::string, std::shared_ptr<const BM25>> index;
};

// Never destroyed: connection threads may still search while the process exits.
Cache& cache() {
  static Cache* c = new Cache;
  return *c;
}

}  // namespace

std::shared_ptr<const BM25> cached_index(const std::string& course_id) {
  Cache& c = cache();
  std::lock_guard lock(c.map_lock);
  auto it = c.index.find(course_id);
  return it == c.index.end() ? nullptr : it->second;
}

void build_index(const store::Store& store, const std::string& course_id) {
  Cache& c = cache();
  std::lock_guard build(c.build_lock);
  std::vector<Document> docs;
  store::Db db(store);
  // Positions must follow chunk ids: equal scores are ordered by position.
  for (ChunkHit& h : course_chunks(db, course_id))
    docs.push_back(Document{h.id, std::move(h.text), std::move(h.chapter), h.page});
  std::shared_ptr<const BM25> fresh = std::make_shared<const BM25>(std::move(docs));
  std::shared_ptr<const BM25> old;  // released after the map lock, if it was the last holder
  {
    std::lock_guard lock(c.map_lock);
    std::shared_ptr<const BM25>& slot = c.index[course_id];
    old = std::exchange(slot, std::move(fresh));
  }
  // A deletion drops the entry after it commits; checking after publishing closes the
  // gap where the course went while its index was being built.
  if (!store::course_exists(db, course_id)) drop_index(course_id);
}

void ensure_index(const store::Store& store, const std::string& course_id) {
  if (!cached_index(course_id)) build_index(store, course_id);
}

void drop_index(const std::string& course_id) {
  Cache& c = cache();
  std::shared_ptr<const BM25> old;
  {
    std::lock_guard lock(c.map_lock);
    auto it = c.index.find(course_id);
    if (it == c.index.end()) return;
    old = std::move(it->second);
    c.index.erase(it);
  }
}

std::vector<ChunkHit> retrieve(const store::Store& store, const std::string& course_id, std::string_view query, int top_k) {
  ensure_index(store, course_id);
  const std::shared_ptr<const BM25> index = cached_index(course_id);
  if (!index || index->N() == 0) return {};
  return index->search(query, top_k);
}

}  // namespace tessaro::retrieval
