#pragma once
// The rows the teaching endpoints write and read back: sessions, their messages and
// practice attempts. The SQL of those lives here; the callers open the connection and
// own its transaction (see store::begin_course_write).
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json_writer.h"
#include "server/store/db.h"
#include "server/teaching/paging.h"

namespace tessaro::teaching {

// What a turn sets on its session; a null member is stored as NULL.
struct SessionSettings {
  std::optional<std::string> phase, chapter, teaching_mode;
};

// A new tutoring session ("tutor" mode) created and last updated at `now`.
void insert_session(store::Db& db, const std::string& id, const std::string& course_id, const std::string& title,
                    const SessionSettings& settings, const std::string& now);
// The settings of a continued session of the course, and its update time. False, with
// nothing changed, when the course has no session of that id.
bool update_session(store::Db& db, const std::string& id, const std::string& course_id,
                    const SessionSettings& settings, const std::string& now);
// One message; its text is stored as the content and as the note. Gives its id.
std::int64_t insert_message(store::Db& db, const std::string& session_id, std::string_view role,
                            const std::string& text, const std::string& now);
// The chunks the message was given, in the order given.
void insert_message_sources(store::Db& db, std::int64_t message_id, const std::vector<std::int64_t>& chunk_ids);

// Message ids from `from` through `to`; by default every id.
struct IdRange {
  std::int64_t from = std::numeric_limits<std::int64_t>::min();
  std::int64_t to = std::numeric_limits<std::int64_t>::max();
};

// One recorded source of a session's message.
struct MessageSource {
  std::int64_t message_id = 0;
  std::int64_t chunk_id = 0;
};
// The sources of the session's messages (those with ids in `ids`), by message in storage
// order, each message's in the order given.
std::vector<MessageSource> session_sources(store::Db& db, const std::string& session_id, const IdRange& ids = {});
// The ids of the session's messages in storage order.
std::vector<std::int64_t> message_ids(store::Db& db, const std::string& session_id);

struct StoredMessage {
  std::string role, content;
};
// The session's messages in the order they were stored.
std::vector<StoredMessage> conversation(store::Db& db, const std::string& session_id);

// Walks over a session's messages that read only as far as their caller needs (a
// statement stepped row by row along messages_by_session), so that a turn of a long
// session reads what it uses, not the whole session. Each hands the messages with ids
// up to `through` to `take` until `take` gives false or the messages run out.
struct MessageRow {
  std::int64_t id = 0;
  std::string role, content;
};
// Newest first, with their content.
void messages_back(store::Db& db, const std::string& session_id, std::int64_t through,
                   const std::function<bool(MessageRow&&)>& take);
// Ids and roles alone, without reading the content; oldest first or newest first.
enum class Order { oldest_first, newest_first };
void message_roles(store::Db& db, const std::string& session_id, std::int64_t through, Order order,
                   const std::function<bool(std::int64_t id, const std::string& role)>& take);
// The content of one message ("" when there is none of that id).
std::string message_content(store::Db& db, std::int64_t message_id);
// The last `n` messages stored as the learner's ("user") with ids up to `through`, in
// storage order.
std::vector<StoredMessage> last_learner_messages(store::Db& db, const std::string& session_id, std::size_t n,
                                                 std::int64_t through);
// How many messages the session has.
std::int64_t message_count(store::Db& db, const std::string& session_id);

// Marks a tutor message whose context heads named books and printed page labels.
void insert_label_heads_mark(store::Db& db, std::int64_t message_id);
// The ids of the session's messages so marked (those with ids in `ids`), in storage order.
std::vector<std::int64_t> session_label_heads(store::Db& db, const std::string& session_id, const IdRange& ids = {});

// Marks a tutor message whose stream ended before the answer did; `reason` is
// "stopped" (the learner left) or "cut" (the service broke off).
void insert_message_stop(store::Db& db, std::int64_t message_id, std::string_view reason);
struct MessageStop {
  std::int64_t message_id = 0;
  std::string reason;
};
// The stop marks of the session's messages (those with ids in `ids`), in storage order.
std::vector<MessageStop> session_stops(store::Db& db, const std::string& session_id, const IdRange& ids = {});
// The messages with their sources and stop marks; ids that name no message are skipped.
void delete_messages(store::Db& db, const std::vector<std::int64_t>& message_ids);
// True when the message is still stored under the session.
bool message_in_session(store::Db& db, std::int64_t message_id, const std::string& session_id);

// The sessions' list rows (id, course_id, mode, title, phase, chapter, created_at,
// updated_at), most recently updated first (ties: stored first); only the course's
// when `course_id` is given and not empty; the `page` of them in that order.
std::vector<Json> session_rows(store::Db& db, const std::optional<std::string>& course_id, const Page& page = {});
// The whole session row, keys in column order, or nothing.
std::optional<Json> session_row(store::Db& db, const std::string& session_id);
// The session's messages as the history shows them (role, content, note_md, created_at).
std::vector<Json> message_rows(store::Db& db, const std::string& session_id);
// The newest `limit` of the session's messages with ids below `before`, in storage order,
// as message_rows gives them with their ids first (id, role, content, note_md, created_at).
std::vector<Json> message_page_rows(store::Db& db, const std::string& session_id, std::int64_t before,
                                    std::int64_t limit);
// How many of the session's messages have ids below `id`.
std::int64_t messages_before(store::Db& db, const std::string& session_id, std::int64_t id);
// What a session's export heads with, each column as text (NULL as "").
struct SessionHeader {
  std::string course_id, title, mode, chapter, created_at;
};
std::optional<SessionHeader> session_header(store::Db& db, const std::string& session_id);
// The course's name, or nothing when the course is gone.
std::optional<std::string> course_name(store::Db& db, const std::string& course_id);

// One graded answer as stored.
struct Attempt {
  std::string id, course_id;
  AsSent session_id;                          // as the request sent it (null when absent)
  AsSent chapters;                            // "|"-joined names, or the request's chapter as sent
  std::optional<std::string> chapter_scores;  // JSON text, or none (NULL)
  std::string question, answer;
  Scalar feedback;                            // the grader's feedback as it gave it: text or another scalar
  std::int64_t score = 0;
  std::string created_at;
};
void insert_attempt(store::Db& db, const Attempt& a);

// One attempt as the practice list shows it.
struct AttemptRow {
  Json id, question, answer, feedback, score, created_at;
  std::string chapters;        // stored "|"-joined names ("" for NULL)
  std::string chapter_scores;  // stored JSON text ("" for NULL)
};
// The course's attempts, newest first (ties: latest stored first); the `page` of them in
// that order.
std::vector<AttemptRow> course_attempts(store::Db& db, const std::string& course_id, const Page& page = {});


// What the statistics read.
struct GradedAttempt {
  std::int64_t score = 0;
  std::string chapters;        // stored "|"-joined names ("" for NULL)
  std::string chapter_scores;  // stored JSON text ("" for NULL)
  std::string created_at;
};
// How much a chapters text has been practised: attempts (or generated questions) and
// the latest attempt's created_at ("" for none).
struct ChapterTally {
  std::string chapters;  // "|"-joined names as stored ("" for NULL)
  std::int64_t count = 0;
  std::string last;
};
// The course's attempts per stored chapters text.
std::vector<ChapterTally> attempt_tallies(store::Db& db, const std::string& course_id);
// The course's attempts in storage order.
std::vector<GradedAttempt> graded_attempts(store::Db& db, const std::string& course_id);
// graded_attempts of every course with attempts, by course id.
std::unordered_map<std::string, std::vector<GradedAttempt>> graded_attempts_by_course(store::Db& db);
struct SessionCounts {
  std::int64_t sessions = 0, tutor_sessions = 0, messages = 0;
};
SessionCounts session_counts(store::Db& db, const std::string& course_id);
// session_counts of every course with sessions, by course id.
std::unordered_map<std::string, SessionCounts> session_counts_by_course(store::Db& db);
// The course's name, model and created_at, or nothing.
std::optional<Json> course_summary(store::Db& db, const std::string& course_id);
// Every course's id, name and model, in order of creation (ties: stored first).
std::vector<Json> course_summaries(store::Db& db);

}  // namespace tessaro::teaching
