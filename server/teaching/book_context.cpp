/*
 * Chooses between plain excerpt heads and heads that name their book. It looks up the hits' books
 * only when the course has more than one, then builds a list of heads parallel to the hits for the
 * assembly. The flag returned with the text is what cite_line goes by.
 */
#include "server/teaching/book_context.h"

#include <unordered_map>

#include "server/library/book_rows.h"
#include "server/library/source_json.h"
#include "server/teaching/prompts.h"

namespace tessaro::teaching {

ModelContext model_context(const store::Store& store, app::Services& services, const std::string& course_id,
                           const std::vector<retrieval::ChunkHit>& hits, int max_chars) {
  std::vector<std::int64_t> ids;
  for (const retrieval::ChunkHit& h : hits) ids.push_back(h.id);
  std::vector<library::ChunkSource> sources;
  {
    store::Db db(store);
    db.exec("BEGIN");  // the count and the chunks' books of one moment
    if (library::course_book_count(db, course_id) > 1) sources = library::chunk_sources(db, ids);
  }
  // Also taken when no source was found for the hits, so book_heads is true only with at least one
  // source.
  if (sources.empty()) return ModelContext{retrieval::assemble_context(hits, max_chars), false};

  std::unordered_map<std::int64_t, std::size_t> source_at;
  for (std::size_t i = 0; i < sources.size(); ++i) source_at.emplace(sources[i].chunk_id, i);
  const auto labels = library::source_labels(store, *services.books, sources);
  std::vector<retrieval::BookHead> books;
  books.reserve(hits.size());
  for (const retrieval::ChunkHit& h : hits) {
    // A hit without a source still gets an entry, left empty, so that books[i] belongs to hits[i].
    retrieval::BookHead head;
    if (auto it = source_at.find(h.id); it != source_at.end()) {
      const library::ChunkSource& s = sources[it->second];
      head.book = library::book_title(s.filename);
      head.label = labels[it->second];
    }
    books.push_back(std::move(head));
  }
  return ModelContext{retrieval::assemble_context(hits, max_chars, &books), true};
}

std::string cite_line(const ModelContext& context) {
  return context.book_heads ? std::string(CITE_BOOK_LINE) : std::string();
}

}  // namespace tessaro::teaching
