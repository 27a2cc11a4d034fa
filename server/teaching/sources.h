#pragma once
// The sources of a session's tutor messages: the textbook chunks each turn gave the
// model, so that the page can open them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/json_writer.h"
#include "server/http/handler.h"
#include "server/library/source_json.h"
#include "server/services.h"
#include "server/store/db.h"
#include "server/teaching/query_plan.h"
#include "server/teaching/teaching_rows.h"

namespace tessaro::teaching {

// Code points of a chunk's text that a source carries, for hovering and highlighting.
inline constexpr std::size_t kExcerptChars = 300;

// What the sources of a session's messages are made from, read in the caller's snapshot.
struct SourceRows {
  std::vector<MessageSource> recorded;       // session_sources
  std::vector<library::ChunkSource> chunks;  // each recorded chunk still stored, once
  std::unordered_set<std::int64_t> labelled;  // messages whose heads named books and labels
  std::unordered_map<std::int64_t, Plan> plans;
};
// Those of the messages with ids in `ids`.
SourceRows read_source_rows(store::Db& db, const std::string& session_id, const IdRange& ids = {});
// The entries of the sources answer below for `rows`; `index_of` gives each message's
// index by its id.
Json source_entries(const store::Store& store, app::Services& services, const SourceRows& rows,
                    const std::unordered_map<std::int64_t, std::size_t>& index_of);

// GET /api/sessions/{sid}/sources: {"session_id", "messages": [{"index", "message_id",
// "sources": [{"chunk_id", "resource_id", "filename", "chapter", "page", "label",
// "excerpt", "book"}], "label_heads", "queries", "planning"}]}, one entry per message with a source still
// stored, in message order; `index` is the message's position in the session detail's
// messages; `book` is the title citations name the book by (book_title); `label_heads`
// says that the turn's excerpt heads named books and gave printed page labels, so its
// citations' pages are printed labels where the book has them; `queries` are the
// search's planned queries and `planning` how the planning went (Plan::outcome; null
// for a turn that did not plan). Chunks deleted since are
// left out. 404 "会话不存在".
void api_session_sources(http::Handler& h, const store::Store& store, app::Services& services,
                         const std::string& session_id);

}  // namespace tessaro::teaching
