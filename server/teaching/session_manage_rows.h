#pragma once
// The rows behind the learner's own handling of sessions: display titles, deletion and
// search. The stored `sessions.title` is never changed here; a display title lives in
// `session_titles`, so the session detail and the export read what they always read.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/store/db.h"

namespace tessaro::teaching {

// Stores the session's display title, replacing the one it had.
void set_display_title(store::Db& db, const std::string& session_id, const std::string& title);
// The display titles of the course's sessions ("" for all courses), by session id.
std::unordered_map<std::string, std::string> display_titles(store::Db& db, const std::string& course_id);
// The first learner message of each of the course's sessions ("" for all courses), by
// session id; sessions without one are left out.
std::unordered_map<std::string, std::string> first_learner_messages(store::Db& db, const std::string& course_id);

// The session with its messages, their sources and stop marks, and its display title. Practice attempts
// made in it stay: they are the learner's scores, not part of the conversation.
void delete_session_rows(store::Db& db, const std::string& session_id);

// One session found by search: the list row (id, course_id, mode, title, phase,
// chapter, created_at, updated_at) and the content of its first message that holds the
// query ("" when only a title or the chapter matched).
struct SessionHit {
  Json row;
  std::string message;
};
// Sessions of the course ("" for all courses) whose display title, stored title, chapter
// or any message holds `needle`, ASCII letters compared without case; most recently
// updated first, at most `limit`.
std::vector<SessionHit> search_session_rows(store::Db& db, const std::string& course_id, const std::string& needle,
                                            std::int64_t limit);

}  // namespace tessaro::teaching
