/*
 * Runs the SQL behind tutoring sessions, their messages and practice attempts on a store::Db the
 * caller passes in. Nothing here begins or commits a transaction, so the caller's decides whether
 * a message and its side rows land together. Message ids double as storage order: reads sort by
 * them and windows are cut by them. The side tables for sources, stops and label marks are keyed
 * by message id, so reading them for a session joins messages. Results come back as typed structs
 * filled from a stepped statement, or as Json rows.
 */
#include "server/teaching/teaching_rows.h"

#include <algorithm>

namespace tessaro::teaching {
namespace {

// Bound to " LIMIT ? OFFSET ?": SQLite reads a negative limit as none.
std::int64_t limit_of(const Page& page) { return page.limit.value_or(-1); }

}  // namespace

// The mode is a literal in the SQL, and session_counts relies on that same value. `now` is bound
// twice, so a new session starts with equal creation and update times. teaching_mode is bound
// last, after the times, to match the column list.
void insert_session(store::Db& db, const std::string& id, const std::string& course_id, const std::string& title,
                    const SessionSettings& s, const std::string& now) {
  db.run("INSERT INTO sessions (id, course_id, mode, title, phase, chapter, created_at, updated_at, "
         "teaching_mode) VALUES (?, ?, 'tutor', ?, ?, ?, ?, ?, ?)",
         id, course_id, title, s.phase, s.chapter, now, now, s.teaching_mode);
}

// Matching on course as well as id keeps one course from changing another's session. All three
// settings are overwritten, so an empty optional clears the stored value instead of keeping it.
// The new updated_at also moves the session to the front of session_rows.
bool update_session(store::Db& db, const std::string& id, const std::string& course_id, const SessionSettings& s,
                    const std::string& now) {
  return db.run("UPDATE sessions SET phase=?, chapter=?, teaching_mode=?, updated_at=? WHERE id=? AND course_id=?",
                s.phase, s.chapter, s.teaching_mode, now, id, course_id) > 0;
}

std::int64_t insert_message(store::Db& db, const std::string& session_id, std::string_view role,
                            const std::string& text, const std::string& now) {
  db.run("INSERT INTO messages (session_id, role, content, note_md, created_at) VALUES (?, ?, ?, ?, ?)", session_id,
         std::string(role), text, text, now);
  // Read straight after the insert on the same connection: SQLite keeps one last rowid per
  // connection, so another insert in between would give the wrong id.
  return db.last_insert_rowid();
}

// The list position becomes `ord`, which session_sources sorts by. Chunks {7, 3} are stored as (0,
// 7) and (1, 3) and read back as 7, 3. An empty list writes nothing.
void insert_message_sources(store::Db& db, std::int64_t message_id, const std::vector<std::int64_t>& chunk_ids) {
  for (std::size_t i = 0; i < chunk_ids.size(); ++i)
    db.run("INSERT INTO message_sources (message_id, ord, chunk_id) VALUES (?, ?, ?)", message_id,
           static_cast<std::int64_t>(i), chunk_ids[i]);
}

// Both ends of `ids` are inclusive. The result is flat, but the sort keeps a message's sources
// next to each other, so a caller can group them by runs of equal message_id.
std::vector<MessageSource> session_sources(store::Db& db, const std::string& session_id, const IdRange& ids) {
  auto st = db.query(
      "SELECT s.message_id, s.chunk_id FROM message_sources s JOIN messages m ON m.id = s.message_id "
      "WHERE m.session_id=? AND m.id BETWEEN ? AND ? ORDER BY s.message_id, s.ord",
      session_id, ids.from, ids.to);
  std::vector<MessageSource> out;
  while (st.step()) out.push_back({st.integer("message_id"), st.integer("chunk_id")});
  return out;
}

// A message's place in this list is the index api_session_stops reports, so the sort here has to
// stay the one message_rows uses.
std::vector<std::int64_t> message_ids(store::Db& db, const std::string& session_id) {
  auto st = db.query("SELECT id FROM messages WHERE session_id=? ORDER BY id", session_id);
  std::vector<std::int64_t> out;
  while (st.step()) out.push_back(st.integer("id"));
  return out;
}

std::vector<StoredMessage> conversation(store::Db& db, const std::string& session_id) {
  std::vector<StoredMessage> out;
  auto st = db.query("SELECT role, content FROM messages WHERE session_id=? ORDER BY id", session_id);
  while (st.step()) out.push_back({st.text("role"), st.text("content")});
  return out;
}

// `through` itself is included. `take` runs while the statement is still open, and gets each row
// as a temporary, so it may move the strings out.
void messages_back(store::Db& db, const std::string& session_id, std::int64_t through,
                   const std::function<bool(MessageRow&&)>& take) {
  auto st = db.query("SELECT id, role, content FROM messages WHERE session_id=? AND id<=? ORDER BY id DESC",
                     session_id, through);
  // The next row is stepped to only after `take` has accepted the last one; returning early leaves
  // the older messages unread.
  while (st.step())
    if (!take(MessageRow{st.integer("id"), st.text("role"), st.text("content")})) return;
}

void message_roles(store::Db& db, const std::string& session_id, std::int64_t through, Order order,
                   const std::function<bool(std::int64_t id, const std::string& role)>& take) {
  // A sort direction cannot be bound as a parameter, hence two statements. `through` is the upper
  // bound in both, so oldest_first starts at the session's first message, not at `through`.
  auto st = db.query(order == Order::oldest_first
                         ? "SELECT id, role FROM messages WHERE session_id=? AND id<=? ORDER BY id"
                         : "SELECT id, role FROM messages WHERE session_id=? AND id<=? ORDER BY id DESC",
                     session_id, through);
  while (st.step())
    if (!take(st.integer("id"), st.text("role"))) return;
}

// Looks up by id alone, without checking the session, and a missing message cannot be told from
// one with empty content.
std::string message_content(store::Db& db, std::int64_t message_id) {
  auto st = db.query("SELECT content FROM messages WHERE id=?", message_id);
  return st.step() ? st.text("content") : std::string();
}

// Works in two passes: a walk over roles picks the ids, then only those messages have their
// content read. With user messages 1, 3 and 5, tutor messages 2 and 4, n=2 and through=4, the walk
// skips 4, takes 3, skips 2, takes 1 and stops. The ids {3, 1} are then read backwards, giving 1,
// 3.
std::vector<StoredMessage> last_learner_messages(store::Db& db, const std::string& session_id, std::size_t n,
                                                 std::int64_t through) {
  std::vector<std::int64_t> ids;
  // The callback adds an id before it compares the size with n, so without this test n=0 could
  // still return one message.
  if (n > 0)
    message_roles(db, session_id, through, Order::newest_first, [&](std::int64_t id, const std::string& role) {
      if (role == "user") ids.push_back(id);
      return ids.size() < n;
    });
  std::vector<StoredMessage> out;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) out.push_back({"user", message_content(db, *it)});
  return out;
}

std::int64_t message_count(store::Db& db, const std::string& session_id) {
  return db.scalar("SELECT COUNT(*) FROM messages WHERE session_id=?", session_id).get<std::int64_t>();
}

// The row's presence is the whole mark. OR REPLACE lets a repeated mark replace a row that
// conflicts on a unique key instead of failing.
void insert_label_heads_mark(store::Db& db, std::int64_t message_id) {
  db.run("INSERT OR REPLACE INTO message_label_heads (message_id) VALUES (?)", message_id);
}

std::vector<std::int64_t> session_label_heads(store::Db& db, const std::string& session_id, const IdRange& ids) {
  auto st = db.query(
      "SELECT h.message_id FROM message_label_heads h JOIN messages m ON m.id = h.message_id "
      "WHERE m.session_id=? AND m.id BETWEEN ? AND ? ORDER BY h.message_id",
      session_id, ids.from, ids.to);
  std::vector<std::int64_t> out;
  while (st.step()) out.push_back(st.integer("message_id"));
  return out;
}

void insert_message_stop(store::Db& db, std::int64_t message_id, std::string_view reason) {
  db.run("INSERT OR REPLACE INTO message_stops (message_id, reason) VALUES (?, ?)", message_id, std::string(reason));
}

std::vector<MessageStop> session_stops(store::Db& db, const std::string& session_id, const IdRange& ids) {
  auto st = db.query(
      "SELECT s.message_id, s.reason FROM message_stops s JOIN messages m ON m.id = s.message_id "
      "WHERE m.session_id=? AND m.id BETWEEN ? AND ? ORDER BY s.message_id",
      session_id, ids.from, ids.to);
  std::vector<MessageStop> out;
  while (st.step()) out.push_back({st.integer("message_id"), st.text("reason")});
  return out;
}

// Side rows go before their message, so no step leaves one pointing at a deleted message. Ids are
// not checked against a session; the caller must pick them. A further table keyed by message id
// would need its own delete here.
void delete_messages(store::Db& db, const std::vector<std::int64_t>& message_ids) {
  for (const std::int64_t id : message_ids) {
    db.run("DELETE FROM message_sources WHERE message_id=?", id);
    db.run("DELETE FROM message_stops WHERE message_id=?", id);
    db.run("DELETE FROM message_label_heads WHERE message_id=?", id);
    db.run("DELETE FROM message_queries WHERE message_id=?", id);
    db.run("DELETE FROM messages WHERE id=?", id);
  }
}

// A message that exists under another session gives false too.
bool message_in_session(store::Db& db, std::int64_t message_id, const std::string& session_id) {
  return db.one("SELECT 1 FROM messages WHERE id=? AND session_id=?", message_id, session_id).has_value();
}

// The course filter and its bound value must appear together, so each case has its own call.
// Without a limit and with offset 20, the query runs as LIMIT -1 OFFSET 20 and gives all rows
// after the first 20.
std::vector<Json> session_rows(store::Db& db, const std::optional<std::string>& course_id, const Page& page) {
  constexpr std::string_view kColumns =
      "SELECT id, course_id, mode, title, phase, chapter, created_at, updated_at FROM sessions";
  // The rowid settles equal update times; without it, rows could swap between pages and be
  // repeated or missed.
  constexpr std::string_view kOrder = " ORDER BY updated_at DESC, rowid LIMIT ? OFFSET ?";
  return course_id && !course_id->empty()
             ? db.all(std::string(kColumns) + " WHERE course_id=?" + std::string(kOrder), *course_id,
                      limit_of(page), page.offset)
             : db.all(std::string(kColumns) + std::string(kOrder), limit_of(page), page.offset);
}

// Selects every column, so a column added to the table shows up in the result without a change
// here.
std::optional<Json> session_row(store::Db& db, const std::string& session_id) {
  return db.one("SELECT * FROM sessions WHERE id=?", session_id);
}

std::vector<Json> message_rows(store::Db& db, const std::string& session_id) {
  return db.all("SELECT role, content, note_md, created_at FROM messages WHERE session_id=? ORDER BY id",
                session_id);
}

// `before` is exclusive. With ids 1 to 10, before=8 and limit=3, the query yields 7, 6, 5 and the
// reversal gives 5, 6, 7; the next older page is asked for with before=5.
std::vector<Json> message_page_rows(store::Db& db, const std::string& session_id, std::int64_t before,
                                    std::int64_t limit) {
  std::vector<Json> rows = db.all(
      "SELECT id, role, content, note_md, created_at FROM messages WHERE session_id=? AND id<? ORDER BY id DESC "
      "LIMIT ?",
      session_id, before, limit);
  // The descending sort is needed for LIMIT to keep the newest rows, so storage order is restored
  // afterwards.
  std::reverse(rows.begin(), rows.end());
  return rows;
}

// Gives the zero-based position of `id` in the session: with messages 4, 9 and 12, id 12 gives 2.
// The id itself need not exist.
std::int64_t messages_before(store::Db& db, const std::string& session_id, std::int64_t id) {
  return db.scalar("SELECT COUNT(*) FROM messages WHERE session_id=? AND id<?", session_id, id).get<std::int64_t>();
}

std::optional<SessionHeader> session_header(store::Db& db, const std::string& session_id) {
  auto st = db.query("SELECT course_id, title, mode, chapter, created_at FROM sessions WHERE id=?", session_id);
  if (!st.step()) return std::nullopt;
  return SessionHeader{st.text("course_id"), st.text("title"), st.text("mode"), st.text("chapter"),
                       st.text("created_at")};
}

std::optional<std::string> course_name(store::Db& db, const std::string& course_id) {
  auto st = db.query("SELECT name FROM courses WHERE id=?", course_id);
  if (!st.step()) return std::nullopt;
  return st.text("name");
}

// Two members go to columns of other names: `chapters` to chapter and `answer` to user_answer. The
// values must stay in the order of the column list.
void insert_attempt(store::Db& db, const Attempt& a) {
  db.run("INSERT INTO practice (id, course_id, session_id, chapter, chapter_scores, question, user_answer, "
         "feedback, score, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
         a.id, a.course_id, a.session_id, a.chapters, a.chapter_scores, a.question, a.answer, a.feedback, a.score,
         a.created_at);
}

std::vector<AttemptRow> course_attempts(store::Db& db, const std::string& course_id, const Page& page) {
  std::vector<AttemptRow> out;
  auto st = db.query(
      "SELECT id, chapter, chapter_scores, question, user_answer, feedback, score, created_at FROM practice "
      "WHERE course_id=? ORDER BY created_at DESC, rowid DESC LIMIT ? OFFSET ?",
      course_id, limit_of(page), page.offset);
  while (st.step())
    out.push_back({st.col("id"), st.col("question"), st.col("user_answer"), st.col("feedback"), st.col("score"),
                   st.col("created_at"), st.text("chapter"), st.text("chapter_scores")});
  return out;
}

namespace {

// Reads the current row without stepping. Both callers must select these four columns under these
// names.
GradedAttempt graded_of(const store::Stmt& st) {
  return {st.integer("score"), st.text("chapter"), st.text("chapter_scores"), st.text("created_at")};
}

}  // namespace

// Groups by the whole stored text, not by single names: attempts "A|B", "A|B" and "B" give two
// tallies, with counts 2 and 1. The rows come in no set order.
std::vector<ChapterTally> attempt_tallies(store::Db& db, const std::string& course_id) {
  // A course's attempts share few chapter texts: each is split and matched once.
  auto st = db.query(
      "SELECT COALESCE(chapter, '') AS chapter, COUNT(*) AS n, COALESCE(MAX(created_at), '') AS last FROM practice "
      "WHERE course_id=? GROUP BY chapter",
      course_id);
  std::vector<ChapterTally> out;
  while (st.step()) out.push_back(ChapterTally{st.text("chapter"), st.integer("n"), st.text("last")});
  return out;
}

std::vector<GradedAttempt> graded_attempts(store::Db& db, const std::string& course_id) {
  std::vector<GradedAttempt> out;
  auto st = db.query("SELECT score, chapter, chapter_scores, created_at FROM practice WHERE course_id=? ORDER BY rowid",
                     course_id);
  while (st.step()) out.push_back(graded_of(st));
  return out;
}

// One query serves all courses. Rows of different courses interleave, but appending in rowid order
// leaves each course's list in storage order. Courses without attempts have no entry, so a lookup
// must allow for that.
std::unordered_map<std::string, std::vector<GradedAttempt>> graded_attempts_by_course(store::Db& db) {
  std::unordered_map<std::string, std::vector<GradedAttempt>> out;
  auto st = db.query(
      "SELECT course_id, score, chapter, chapter_scores, created_at FROM practice WHERE course_id IS NOT NULL "
      "ORDER BY rowid");
  while (st.step()) out[st.text("course_id")].push_back(graded_of(st));
  return out;
}

// The first count covers sessions of every mode and so includes the tutor sessions of the second.
SessionCounts session_counts(store::Db& db, const std::string& course_id) {
  const auto count = [&](const char* sql) { return db.scalar(sql, course_id).get<std::int64_t>(); };
  return SessionCounts{
      count("SELECT COUNT(*) FROM sessions WHERE course_id=?"),
      count("SELECT COUNT(*) FROM sessions WHERE course_id=? AND mode='tutor'"),
      count("SELECT COUNT(*) FROM messages WHERE session_id IN (SELECT id FROM sessions WHERE course_id=?)")};
}

std::unordered_map<std::string, SessionCounts> session_counts_by_course(store::Db& db) {
  std::unordered_map<std::string, SessionCounts> out;
  // The CASE has no ELSE, so other modes yield NULL, which COUNT leaves out.
  auto sessions = db.query(
      "SELECT course_id, COUNT(*) AS n, COUNT(CASE WHEN mode='tutor' THEN 1 END) AS tutor FROM sessions "
      "WHERE course_id IS NOT NULL GROUP BY course_id");
  while (sessions.step()) {
    // A new entry starts with all counts at zero, so a course whose sessions hold no messages
    // keeps 0: the join below has no row for it.
    SessionCounts& c = out[sessions.text("course_id")];
    c.sessions = sessions.integer("n");
    c.tutor_sessions = sessions.integer("tutor");
  }
  // Session ids are unique, so the join counts each message once, as the lookup by course does.
  auto messages = db.query(
      "SELECT s.course_id AS course_id, COUNT(*) AS n FROM sessions s JOIN messages m ON m.session_id = s.id "
      "WHERE s.course_id IS NOT NULL GROUP BY s.course_id");
  while (messages.step()) out[messages.text("course_id")].messages = messages.integer("n");
  return out;
}

std::optional<Json> course_summary(store::Db& db, const std::string& course_id) {
  return db.one("SELECT name, model, created_at FROM courses WHERE id=?", course_id);
}

std::vector<Json> course_summaries(store::Db& db) {
  return db.all("SELECT id, name, model FROM courses ORDER BY created_at, rowid");
}

}  // namespace tessaro::teaching
