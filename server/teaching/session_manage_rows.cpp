/*
 * Runs the SQL for display titles, first learner messages, deletion and search. The functions work
 * on the caller's Db and neither begin nor commit a transaction, so grouping several calls into
 * one snapshot or one change is up to the caller. The reading queries share one course filter,
 * which takes the course id as parameter ?1; it must therefore be the first value bound.
 */
#include "server/teaching/session_manage_rows.h"

namespace tessaro::teaching {

namespace {

// Binds the course id twice: "" stands for every course.
constexpr std::string_view kOfCourse = "(?1 = '' OR s.course_id = ?1)";

}  // namespace

// A second title for the same session overwrites the first through the conflict on session_id.
// Whether the session exists is not checked here; the rename handler does that under the write
// lock.
void set_display_title(store::Db& db, const std::string& session_id, const std::string& title) {
  db.run("INSERT INTO session_titles (session_id, title) VALUES (?, ?) "
         "ON CONFLICT (session_id) DO UPDATE SET title = excluded.title",
         session_id, title);
}

// The join supplies the course to filter by and also leaves out a title whose session row is gone.
std::unordered_map<std::string, std::string> display_titles(store::Db& db, const std::string& course_id) {
  auto st = db.query("SELECT t.session_id, t.title FROM session_titles t JOIN sessions s ON s.id = t.session_id "
                     "WHERE " + std::string(kOfCourse),
                     course_id);
  std::unordered_map<std::string, std::string> out;
  while (st.step()) out.emplace(st.text("session_id"), st.text("title"));
  return out;
}

// The role filter sits inside the grouped subquery, so MIN picks among learner messages only: with
// message 4 of another role and messages 5 and 7 of role 'user', the result is the content of 5.
std::unordered_map<std::string, std::string> first_learner_messages(store::Db& db, const std::string& course_id) {
  // One grouped walk of messages_by_session, then one lookup per session.
  auto st = db.query(
      "SELECT m.session_id, m.content FROM messages m JOIN (SELECT f.session_id, MIN(f.id) AS id FROM messages f "
      "JOIN sessions s ON s.id = f.session_id WHERE f.role = 'user' AND " + std::string(kOfCourse) +
          " GROUP BY f.session_id) first ON first.id = m.id",
      course_id);
  std::unordered_map<std::string, std::string> out;
  while (st.step()) out.emplace(st.text("session_id"), st.text("content"));
  return out;
}

// The order matters: the first four deletes find their rows through `messages`, so once the
// messages were gone they would match nothing and leave rows behind. The caller wraps all of them
// in one transaction, so that a failure halfway does not leave half a session.
void delete_session_rows(store::Db& db, const std::string& session_id) {
  db.run("DELETE FROM message_sources WHERE message_id IN (SELECT id FROM messages WHERE session_id=?)", session_id);
  db.run("DELETE FROM message_stops WHERE message_id IN (SELECT id FROM messages WHERE session_id=?)", session_id);
  db.run("DELETE FROM message_label_heads WHERE message_id IN (SELECT id FROM messages WHERE session_id=?)",
         session_id);
  db.run("DELETE FROM message_queries WHERE message_id IN (SELECT id FROM messages WHERE session_id=?)", session_id);
  db.run("DELETE FROM messages WHERE session_id=?", session_id);
  db.run("DELETE FROM session_titles WHERE session_id=?", session_id);
  db.run("DELETE FROM sessions WHERE id=?", session_id);
}

// ?1 is the course, ?2 the needle and ?3 the limit. instr looks for plain text, so % and _ in a
// query have no special meaning. An empty needle would be found in every text; the search handler
// refuses it beforehand. Sessions updated at the same moment are ordered by rowid, which keeps the
// order stable.
std::vector<SessionHit> search_session_rows(store::Db& db, const std::string& course_id, const std::string& needle,
                                            std::int64_t limit) {
  // lower() folds ASCII letters only, so Chinese text is compared as it is stored.
  auto st = db.query(
      "SELECT s.id, s.course_id, s.mode, s.title, s.phase, s.chapter, s.created_at, s.updated_at, "
      "COALESCE((SELECT m.content FROM messages m WHERE m.session_id = s.id "
      "AND instr(lower(m.content), lower(?2)) > 0 ORDER BY m.id LIMIT 1), '') AS message "
      "FROM sessions s LEFT JOIN session_titles t ON t.session_id = s.id WHERE " + std::string(kOfCourse) +
          " AND (instr(lower(COALESCE(t.title, '')), lower(?2)) > 0 OR instr(lower(COALESCE(s.title, '')), lower(?2)) > 0 "
          "OR instr(lower(COALESCE(s.chapter, '')), lower(?2)) > 0 OR EXISTS (SELECT 1 FROM messages m WHERE "
          "m.session_id = s.id AND instr(lower(m.content), lower(?2)) > 0)) "
          "ORDER BY s.updated_at DESC, s.rowid LIMIT ?3",
      course_id, needle, limit);
  std::vector<SessionHit> out;
  while (st.step()) {
    SessionHit hit;
    hit.row = Json::object();
    // These names must match the columns selected above. `title` is the stored title even when the
    // display title was what matched.
    for (const char* key : {"id", "course_id", "mode", "title", "phase", "chapter", "created_at", "updated_at"})
      hit.row[key] = st.col(key);
    // Kept outside the row, because the handler sends only an excerpt of it and not the whole
    // message.
    hit.message = st.text("message");
    out.push_back(std::move(hit));
  }
  return out;
}

}  // namespace tessaro::teaching
