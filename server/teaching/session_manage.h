#pragma once
// The learner's own handling of sessions: display titles in place of the stored one,
// deletion, and search by title and message text.
#include <string>
#include <string_view>

#include "server/http/handler.h"
#include "server/store/db.h"

namespace tessaro::teaching {

// Code points a display title may hold, and a search query.
inline constexpr std::size_t kMaxTitleChars = 100;
inline constexpr std::size_t kMaxQueryChars = 200;
// Sessions one search answers at most: enough to pick from, small enough to draw at once.
inline constexpr std::int64_t kSearchLimit = 100;

// The text around the first occurrence of `needle` in `text` (ASCII letters compared
// without case), on one line, with "…" where it was cut; the start of `text` when it does
// not hold `needle`.
std::string excerpt_around(std::string_view text, std::string_view needle);

// GET /api/sessions/titles[?course_id=]: {"titles": {sid: display title}, "first_lines":
// {sid: the first line of the session's first learner message, at most 80 code points}},
// for the course's sessions (all sessions without course_id); sessions without a stored
// title, or without a learner message, are absent from the map concerned.
void api_session_titles(http::Handler& h, const store::Store& store);
// POST /api/sessions/{sid}/title {"title"}: stores the trimmed title and answers {"ok":
// true, "title"}. 400 when it is no text, empty, holds a line break or is longer than
// kMaxTitleChars; 404 "会话不存在".
void api_session_rename(http::Handler& h, const store::Store& store, const std::string& session_id);
// DELETE /api/sessions/{sid}: the session, its messages with their sources and its
// display title; practice attempts stay. {"ok": true}; 404 "会话不存在".
void api_session_delete(http::Handler& h, const store::Store& store, const std::string& session_id);
// GET /api/sessions/search?q=[&course_id=]: {"sessions": [list row + "excerpt"]}, the
// sessions whose display title, stored title, chapter or messages hold q (trimmed),
// most recently updated first, at most kSearchLimit; `excerpt` is the text around the
// first matching message's hit ("" when only a title or the chapter matched). 400 when q
// is empty or longer than kMaxQueryChars.
void api_session_search(http::Handler& h, const store::Store& store);

}  // namespace tessaro::teaching
