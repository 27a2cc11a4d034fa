/*
 * Answers a search over one course's chunks. The handler checks the course and the query, has the
 * index built before fetching it, and ranks chunk positions, which it turns into ids. The database
 * then supplies the current rows for those ids, so the index decides rank and score while text and
 * place come from the store.
 */
#include "server/library/search.h"

#include "common/errors.h"
#include "common/int_text.h"
#include "common/rounding.h"
#include "common/unicode.h"
#include "server/library/book_rows.h"
#include "server/library/source_json.h"
#include "server/retrieval/index_cache.h"
#include "server/retrieval/snippet.h"

namespace tessaro::library {
namespace {

// The number of hits asked for; a top_k that is no whole number asks for the default.
int hits_asked(const http::Handler& h) {
  const auto asked = h.query("top_k");
  const auto n = asked ? read_int_clamped(*asked, 1, kMaxSearchHits) : std::nullopt;
  return static_cast<int>(n.value_or(kDefaultSearchHits));
}

}  // namespace

void api_course_search(http::Handler& h, const store::Store& store, app::Services& services, const std::string& cid) {
  store::Db db(store);
  if (!store::course_exists(db, cid)) throw HttpError(ErrorCode::course_not_found, "课程不存在");
  const std::string query = h.query("q").value_or("");
  // Blankness is judged on a trimmed copy; the query is ranked, marked and echoed untrimmed.
  if (trim(query).empty()) throw HttpError(ErrorCode::bad_request, "搜索内容不能为空");

  retrieval::ensure_index(*services.indexes, store, cid);
  const auto index = retrieval::cached_index(*services.indexes, cid);
  std::vector<retrieval::BM25::Ranked> ranked;
  std::vector<std::int64_t> ids;
  // Without a cached index the lists stay empty and the answer is a 200 with no hits.
  if (index) {
    ranked = index->rank(query, hits_asked(h));
    for (const auto& r : ranked) ids.push_back(index->docs()[r.position].id);
  }
  // The rows as they are now: a chunk deleted since the index was built is left out.
  const std::vector<ChunkSource> found = chunk_sources(db, ids);
  const auto labels = source_labels(store, *services.books, found);

  Json hits = Json::array();
  std::size_t r = 0;
  // The rows found must keep the order of ids, since r moves forward alone: with ids 7, 3, 9 and
  // chunk 3 gone, r goes from 0 to 2 for chunk 9, which keeps the scores beside their own chunks.
  for (std::size_t i = 0; i < found.size(); ++i) {
    while (ids[r] != found[i].chunk_id) ++r;
    const retrieval::Snippet snippet = retrieval::make_snippet(found[i].text, query);
    Json marks = Json::array();
    for (const auto& [start, length] : snippet.marks) marks.push_back(Json::array({start, length}));
    Json hit = source_json(found[i], labels[i]);
    hit["score"] = round_places(ranked[r].score, 3);
    hit["snippet"] = snippet.text;
    hit["marks"] = std::move(marks);
    hits.push_back(std::move(hit));
  }
  h._send_json(200, Json{{"query", query}, {"hits", std::move(hits)}});
}

}  // namespace tessaro::library
