#pragma once
// The part of a session's stored conversation that a tutor turn sends to the model.
//
// Sending every stored message made each turn dearer than the last, and a long session
// would at length outgrow the model's context window. So a course has a budget (in code
// points of message content; the system prompt is not counted, see
// library/history_budget.h). While the messages total at most the budget, all of them
// go, exactly as stored. Beyond it, only:
//   1. the first learner message, with the first tutor message stored after it (its
//      reply, or the reply to a retry when its own turn failed), so the model keeps
//      the question the session opened with;
//   2. the newest whole pairs of a learner message and the tutor message stored right
//      after it, as many as fit beside 1 and 3, oldest first; the walk stops at the first
//      pair that does not fit, so what goes holds no further gaps;
//   3. a learner message that ends the conversation (the turn's own), always last.
// 1 and 3 go even when they exceed the budget by themselves. Everything else (the
// tutor's opening before any learner message, a second tutor message in a row after a
// phase change, a learner message whose turn failed, roles the system never writes) is
// left out beyond the budget, so that after the system prompt the roles alternate user,
// assistant, ..., starting with the learner. Odd cases: with no learner message only the
// system prompt goes; when no tutor message follows the first learner message, only a
// final learner message goes (or the first learner message alone when none ends it).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_writer.h"
#include "server/http/handler.h"
#include "server/store/db.h"
#include "server/teaching/teaching_rows.h"

namespace tessaro::teaching {

// The chat role sent upstream for a stored message role ("tutor" -> "assistant").
std::string_view upstream_role(std::string_view stored_role);

// One message as the selection sees it: its upstream role ("user" is the learner,
// "assistant" the tutor) and the code points of its content.
struct SizedMessage {
  std::string_view role;
  std::size_t chars;
};

// Indices into `conversation` of the messages that go, in order (the rule above).
std::vector<std::size_t> history_window(std::span<const SizedMessage> conversation, std::size_t max_chars);

// The upstream messages ({"role", "content"}) of the stored conversation that go.
Json upstream_messages(const std::vector<StoredMessage>& conversation, std::size_t max_chars);

// upstream_messages of the session's stored conversation (its messages up to `last_id`
// when given), read from the newest message back: only the messages that go and about
// as many again are read, so a turn of a long session costs what one of a short session
// does. Call inside a transaction, so that the reads see one snapshot.
Json upstream_window(store::Db& db, const std::string& session_id, std::size_t max_chars,
                     std::optional<std::int64_t> last_id = std::nullopt);

// How many of the session's stored messages the next turn sends when its own message
// adds nothing to the count (a short question), read as upstream_window reads.
std::size_t next_turn_sent(store::Db& db, const std::string& session_id, std::size_t max_chars);

// GET /api/sessions/{sid}/window: {"session_id", "total", "sent", "omitted", "max_chars"}
// with the stored messages' count, how many of them the next turn sends when its own
// message adds nothing to the count (a short question), the difference, and the course's
// budget. 404 "会话不存在" for an unknown session.
void api_session_window(http::Handler& h, const store::Store& store, const std::string& session_id);

}  // namespace tessaro::teaching
