/*
 * Builds the answer that lists which textbook chunks stand behind a session's messages.
 * read_source_rows gathers the recorded sources, label marks, plans and chunks from the database;
 * source_entries then joins them in memory and shapes the JSON. The handler does the reading
 * inside one snapshot and the shaping after it has ended, so everything source_entries needs from
 * that snapshot must already be in SourceRows.
 */
#include "server/teaching/sources.h"

#include <unordered_map>
#include <unordered_set>

#include "common/errors.h"
#include "common/utf8.h"
#include "server/library/book_rows.h"
#include "server/library/source_json.h"
#include "server/teaching/query_plan.h"
#include "server/teaching/teaching_rows.h"

namespace tessaro::teaching {

// Makes several separate reads, so the caller should hold a transaction if they are to agree with
// each other. The recorded sources come first because the chunk ids are taken from them.
SourceRows read_source_rows(store::Db& db, const std::string& session_id, const IdRange& ids) {
  SourceRows rows;
  rows.recorded = session_sources(db, session_id, ids);
  for (const std::int64_t id : session_label_heads(db, session_id, ids)) rows.labelled.insert(id);
  rows.plans = session_plans(db, session_id, ids);
  std::vector<std::int64_t> chunk_ids;  // each once: turns of one lesson often share a chunk
  // Recorded chunks 7, 9, 7 are looked up as 7, 9, in order of first appearance.
  std::unordered_set<std::int64_t> seen;
  for (const MessageSource& s : rows.recorded)
    if (seen.insert(s.chunk_id).second) chunk_ids.push_back(s.chunk_id);
  rows.chunks = library::chunk_sources(db, chunk_ids);
  return rows;
}

Json source_entries(const store::Store& store, app::Services& services, const SourceRows& rows,
                    const std::unordered_map<std::int64_t, std::size_t>& index_of) {
  std::unordered_map<std::int64_t, std::size_t> chunk_at;  // chunk id -> its row in `chunks`
  for (std::size_t i = 0; i < rows.chunks.size(); ++i) chunk_at.emplace(rows.chunks[i].chunk_id, i);
  // Labels are matched to chunks by position: labels[i] belongs to rows.chunks[i].
  const auto labels = library::source_labels(store, *services.books, rows.chunks);

  Json messages = Json::array();
  for (const MessageSource& s : rows.recorded) {
    const auto chunk = chunk_at.find(s.chunk_id);
    // Skipped before an entry is opened, so a message whose chunks are all gone gets no entry at
    // all instead of an empty one.
    if (chunk == chunk_at.end()) continue;
    // Only the last entry is compared, so the sources of one message must stand next to each other
    // in `recorded`. Messages 5, 5, 8 give two entries; 5, 8, 5 would give three.
    if (messages.empty() || messages.back()["message_id"] != s.message_id) {
      const auto plan = rows.plans.find(s.message_id);
      // at() throws when the id is unknown, so `index_of` must hold every message that still has a
      // stored source.
      messages.push_back(Json{{"index", index_of.at(s.message_id)},
                              {"message_id", s.message_id},
                              {"sources", Json::array()},
                              {"label_heads", rows.labelled.contains(s.message_id)},
                              {"queries", plan == rows.plans.end() ? Json::array() : Json(plan->second.queries)},
                              {"planning", plan == rows.plans.end() ? Json() : Json(plan->second.outcome)}});
    }
    const library::ChunkSource& c = rows.chunks[chunk->second];
    Json source = library::source_json(c, labels[chunk->second]);
    source["excerpt"] = std::string(cp_prefix(c.text, kExcerptChars));
    source["book"] = library::book_title(c.filename);
    messages.back()["sources"].push_back(std::move(source));
  }
  return messages;
}

void api_session_sources(http::Handler& h, const store::Store& store, app::Services& services,
                         const std::string& session_id) {
  std::vector<std::int64_t> ids;
  SourceRows rows;
  {
    store::Db db(store);
    db.exec("BEGIN");  // one snapshot: a book deleted meanwhile shows in every row or in none
    if (!session_row(db, session_id)) throw HttpError(ErrorCode::session_not_found, "会话不存在");
    ids = message_ids(db, session_id);
    rows = read_source_rows(db, session_id);
  }
  std::unordered_map<std::int64_t, std::size_t> index_of;
  // The index counts all messages of the session, with or without sources: for ids 10, 11, 14, a
  // source of message 14 is listed under index 2.
  for (std::size_t i = 0; i < ids.size(); ++i) index_of.emplace(ids[i], i);
  h._send_json(200, Json{{"session_id", session_id}, {"messages", source_entries(store, services, rows, index_of)}});
}

}  // namespace tessaro::teaching
