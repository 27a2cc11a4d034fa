#pragma once
// The tutor's side of a turn, shared by a new turn and by answering again: excerpts
// for the question, the system prompt of the session's mode and phase, the relayed
// stream, and the reply stored with its sources and, when its stream ended early, a
// stop mark.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "server/gateway/relay.h"
#include "server/http/handler.h"
#include "server/library/courses.h"
#include "server/services.h"
#include "server/store/db.h"
#include "server/teaching/query_plan.h"
#include "server/teaching/teaching_rows.h"

namespace tessaro::teaching {

// What an answer is asked with.
struct AnswerAsk {
  std::string course_id, session_id;
  SessionSettings settings;  // chapter, phase and teaching mode of the turn
  std::string lang;          // the interface language tag (lang_tag)
  std::string query;         // the retrieval query
  Json history;              // what the model is sent of the conversation (upstream_window)
  std::vector<std::string> recent;  // the learner's earlier questions (recent_questions)
};

struct Answered {
  gateway::StreamResult result;
  std::vector<std::int64_t> given;  // the chunks the context carried, for the reply's sources
  bool book_heads = false;          // their heads named books and printed labels (ModelContext)
  Plan plan;                        // the search's planned queries, when it was planned
};

// Reads into `ask.history` and `ask.recent` what the answer uses of the session's stored
// conversation (its messages up to `last_id` when given), from the newest message back:
// the messages the course's history budget lets the model have, and the learner's
// earlier questions before `ask.query`. REQUIRES: a transaction open on `db`, so that
// every read sees the same messages.
void read_history(store::Db& db, AnswerAsk& ask, std::optional<std::int64_t> last_id = std::nullopt);

// Streams the answer to `h` with the preamble {"session_id"}, from excerpts found in
// the course's index in `services` for the query and, where the search is planned
// (plan_search), the model's queries. Throws UpstreamError with
// the session id as its extra member when the service cannot be reached, before
// anything is written.
Answered stream_answer(http::Handler& h, const store::Store& store, app::Services& services,
                       const library::ModelSettings& cfg, const AnswerAsk& ask);

// Stores the answer as the session's tutor message with its sources and plan, and a stop mark
// when the learner left ("stopped") or the service broke off ("cut"). Gives its id.
// REQUIRES: the caller's write transaction on `db`; the answer's text is not blank.
std::int64_t insert_reply(store::Db& db, const std::string& session_id, const Answered& answered);

// GET /api/sessions/{sid}/stopped: {"session_id", "messages": [{"index", "message_id",
// "reason"}]}, one entry per stored answer whose stream ended early, in message order;
// `index` is the message's position in the session detail's messages. 404 "会话不存在".
void api_session_stops(http::Handler& h, const store::Store& store, const std::string& session_id);

}  // namespace tessaro::teaching
