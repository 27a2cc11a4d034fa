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

void api_session_sources(http::Handler& h, const store::Store& store, app::Services& services,
                         const std::string& session_id) {
  std::vector<std::int64_t> ids;
  std::vector<MessageSource> recorded;
  std::vector<library::ChunkSource> chunks;
  std::unordered_set<std::int64_t> labelled;  // messages whose heads named books and labels
  std::unordered_map<std::int64_t, Plan> plans;
  {
    store::Db db(store);
    db.exec("BEGIN");  // one snapshot: a book deleted meanwhile shows in every row or in none
    if (!session_row(db, session_id)) throw HttpError(ErrorCode::session_not_found, "会话不存在");
    ids = message_ids(db, session_id);
    recorded = session_sources(db, session_id);
    for (const std::int64_t id : session_label_heads(db, session_id)) labelled.insert(id);
    plans = session_plans(db, session_id);
    std::vector<std::int64_t> chunk_ids;  // each once: turns of one lesson often share a chunk
    std::unordered_set<std::int64_t> seen;
    for (const MessageSource& s : recorded)
      if (seen.insert(s.chunk_id).second) chunk_ids.push_back(s.chunk_id);
    chunks = library::chunk_sources(db, chunk_ids);
  }
  std::unordered_map<std::int64_t, std::size_t> index_of;
  for (std::size_t i = 0; i < ids.size(); ++i) index_of.emplace(ids[i], i);
  std::unordered_map<std::int64_t, std::size_t> chunk_at;  // chunk id -> its row in `chunks`
  for (std::size_t i = 0; i < chunks.size(); ++i) chunk_at.emplace(chunks[i].chunk_id, i);
  const auto labels = library::source_labels(store, *services.books, chunks);

  Json messages = Json::array();
  for (const MessageSource& s : recorded) {
    const auto chunk = chunk_at.find(s.chunk_id);
    if (chunk == chunk_at.end()) continue;
    if (messages.empty() || messages.back()["message_id"] != s.message_id) {
      const auto plan = plans.find(s.message_id);
      messages.push_back(Json{{"index", index_of.at(s.message_id)},
                              {"message_id", s.message_id},
                              {"sources", Json::array()},
                              {"label_heads", labelled.contains(s.message_id)},
                              {"queries", plan == plans.end() ? Json::array() : Json(plan->second.queries)},
                              {"planning", plan == plans.end() ? Json() : Json(plan->second.outcome)}});
    }
    const library::ChunkSource& c = chunks[chunk->second];
    Json source = library::source_json(c, labels[chunk->second]);
    source["excerpt"] = std::string(cp_prefix(c.text, kExcerptChars));
    source["book"] = library::book_title(c.filename);
    messages.back()["sources"].push_back(std::move(source));
  }
  h._send_json(200, Json{{"session_id", session_id}, {"messages", std::move(messages)}});
}

}  // namespace tessaro::teaching
