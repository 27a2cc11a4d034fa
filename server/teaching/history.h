#pragma once
// Session history: the list, one session with its messages, and the Markdown export.
#include <optional>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "server/http/handler.h"
#include "server/services.h"
#include "server/store/db.h"
#include "server/teaching/paging.h"

namespace tessaro::teaching {

// Sessions, most recently updated first; only those of `course_id` when it is given; the
// `page` of them.
Json list_sessions(const store::Store& store, const std::optional<std::string>& course_id, const Page& page = {});

// {"session": row, "messages": [...]}, or nothing when no session has this id.
std::optional<Json> session_detail(const store::Store& store, const std::string& session_id);

struct ExportTurn {
  std::string role;
  std::string content;
};

struct ExportSession {
  std::string course_name;  // "" when the course is gone
  std::string title;
  std::string mode;
  std::string chapter;  // "" when empty or NULL
  std::string created_at;
  std::vector<ExportTurn> turns;  // in conversation order
};

// The Markdown document of a session (LF line breaks throughout).
std::string export_markdown(const ExportSession& s);

// The export record of a stored session, or nothing when no session has this id.
std::optional<ExportSession> load_export(const store::Store& store, const std::string& session_id);

// GET /api/sessions[?course_id=&limit=&offset=]: list_sessions of the query parameters;
// 400 when `limit` or `offset` is no count (read_page).
void api_sessions_list(http::Handler& h, const store::Store& store);
// GET /api/sessions/{sid}[/messages...]: session_detail; 404 "会话不存在".
void api_session_messages(http::Handler& h, const store::Store& store, const std::string& session_id);
// GET /api/sessions/{sid}/page[?before=&limit=]: a page of the session's messages, for
// sessions too long to be read whole: {"session_id", "session": the detail's row,
// "messages": [{"id", "index", "role", "content", "note_md", "created_at"}], "more",
// "sources": [...], "stopped": [...]}. The messages are the newest `limit` (default 200,
// at most 1,000) of those with ids below `before` (every one when absent), in storage
// order, each as the detail gives it with its id first and its index (its position in
// the detail's messages) after that; `more` says that older messages come before them
// (ask again with `before` the first one's id). `sources` and `stopped` hold the entries
// the sources and stopped answers give for these messages alone. 400 (read_message_page)
// for `before` or `limit` that are no counts; 404 "会话不存在".
void api_session_page(http::Handler& h, const store::Store& store, app::Services& services,
                      const std::string& session_id);
// GET /api/sessions/{sid}/export: the Markdown document as an attachment without
// Content-Length (it ends when the connection closes); 404 "会话不存在".
void api_session_export(http::Handler& h, const store::Store& store, const std::string& session_id);

}  // namespace tessaro::teaching
