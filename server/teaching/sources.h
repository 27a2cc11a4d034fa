#pragma once
// The sources of a session's tutor messages: the textbook chunks each turn gave the
// model, so that the page can open them.
#include <string>

#include "server/http/handler.h"
#include "server/services.h"
#include "server/store/db.h"

namespace tessaro::teaching {

// Code points of a chunk's text that a source carries, for hovering and highlighting.
inline constexpr std::size_t kExcerptChars = 300;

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
