#include "server/teaching/history_window.h"

#include <iterator>
#include <limits>
#include <numeric>
#include <optional>

#include "common/errors.h"
#include "common/utf8.h"
#include "server/library/history_budget.h"

namespace tessaro::teaching {
namespace {

// A role may be a view into the conversation's own strings, so the result must not outlive the
// conversation.
std::vector<SizedMessage> sized(const std::vector<StoredMessage>& conversation) {
  std::vector<SizedMessage> out;
  out.reserve(conversation.size());
  for (const StoredMessage& m : conversation) out.push_back({upstream_role(m.role), cp_length(m.content)});
  return out;
}

// A message as the window's reads see it.
struct Walked {
  std::int64_t id = 0;
  std::string role;  // the upstream role
  std::string content;
  std::size_t chars = 0;
};

Walked walked(std::int64_t id, const std::string& stored_role, std::string content) {
  const std::size_t chars = cp_length(content);
  return Walked{id, std::string(upstream_role(stored_role)), std::move(content), chars};
}

// history_window's choice among the session's stored messages with ids up to `through`,
// followed by a learner message of `tail` code points when one is given (the next
// turn's, which is not stored and always goes; it is not among the messages given back).
// The rule of history_window, walked from the newest message back: the walk stops once
// the messages are over the budget and then once the pairs are, so what is read is about
// the budget and the opening exchange, however long the session.
std::vector<Walked> read_choice(store::Db& db, const std::string& session_id, std::size_t max_chars,
                                std::int64_t through, std::optional<std::size_t> tail) {
  std::vector<Walked> newest;  // newest first, up to the first message over the budget
  std::size_t total = tail.value_or(0);
  messages_back(db, session_id, through, [&](MessageRow&& m) {
    newest.push_back(walked(m.id, m.role, std::move(m.content)));
    total += newest.back().chars;
    return total <= max_chars;
  });
  if (total <= max_chars) return {std::make_move_iterator(newest.rbegin()), std::make_move_iterator(newest.rend())};

  // A stored question ends the conversation; the messages before it (or all of them,
  // when the question is the tail or there is none) hold the head and the pairs.
  const std::int64_t oldest_read = newest.empty() ? through : newest.back().id;
  std::optional<Walked> question;
  std::int64_t before_end = through;  // the last id before the question
  if (!tail) {
    before_end = newest.front().id;
    if (newest.front().role == "user") {
      question = std::move(newest.front());
      newest.erase(newest.begin());
      if (before_end == std::numeric_limits<std::int64_t>::min()) return {std::move(*question)};
      --before_end;
    }
  }
  const bool asks = tail || question;
  const auto with_question = [&](std::vector<Walked> head) {
    if (question) head.push_back(std::move(*question));
    return head;
  };

  std::optional<std::int64_t> first, reply;
  message_roles(db, session_id, before_end, Order::oldest_first, [&](std::int64_t id, const std::string& role) {
    if (!first) {
      if (upstream_role(role) == "user") first = id;
      return true;
    }
    if (upstream_role(role) != "assistant") return true;
    reply = id;
    return false;
  });
  if (!first) return with_question({});
  const auto fetched = [&](std::int64_t id, const char* role) { return walked(id, role, message_content(db, id)); };
  if (!reply) return asks ? with_question({}) : std::vector<Walked>{fetched(*first, "user")};

  std::vector<Walked> head{fetched(*first, "user"), fetched(*reply, "assistant")};
  std::size_t used = head[0].chars + head[1].chars + (question ? question->chars : tail.value_or(0));
  // The newest whole pairs that fit: a learner message with the tutor message right
  // after it, strictly between the head and the question.
  std::vector<Walked> kept;  // newest first, each pair's tutor message before its learner message
  std::optional<Walked> after;  // the message after the one looked at
  const auto step = [&](Walked&& m) {
    if (m.id <= *reply) return false;
    if (m.role == "user" && after && after->role == "assistant") {
      const std::size_t cost = m.chars + after->chars;
      if (used + cost > max_chars) return false;
      used += cost;
      kept.push_back(std::move(*after));
      kept.push_back(std::move(m));
      after = Walked{0, "user", "", 0};  // a learner message ends no pair
      return true;
    }
    after = std::move(m);
    return true;
  };
  bool walking = true;
  for (Walked& m : newest)
    if (!(walking = step(std::move(m)))) break;
  if (walking && oldest_read > std::numeric_limits<std::int64_t>::min())
    messages_back(db, session_id, oldest_read - 1,
                  [&](MessageRow&& m) { return step(walked(m.id, m.role, std::move(m.content))); });
  head.insert(head.end(), std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
  return with_question(std::move(head));
}

Json upstream_json(std::vector<Walked> chosen) {
  Json out = Json::array();
  for (Walked& m : chosen) out.push_back(Json{{"role", std::move(m.role)}, {"content", std::move(m.content)}});
  return out;
}

}  // namespace

std::string_view upstream_role(std::string_view stored_role) {
  if (stored_role == "tutor") return "assistant";
  if (stored_role == "system" || stored_role == "user" || stored_role == "assistant" || stored_role == "tool")
    return stored_role;
  if (stored_role == "student") return "user";
  // An unknown role is sent as the tutor's.
  return "assistant";
}

// Example: seven messages of 10 characters, alternating from user to user, with max_chars 50. The
// first pair and the final question use 30, the pair at 4 brings that to 50, the pair at 2 no
// longer fits, and the result is 0, 1, 4, 5, 6.
std::vector<std::size_t> history_window(std::span<const SizedMessage> c, std::size_t max_chars) {
  const std::size_t n = c.size();
  std::size_t total = 0;
  for (const SizedMessage& m : c) total += m.chars;
  if (total <= max_chars) {
    std::vector<std::size_t> all(n);
    std::iota(all.begin(), all.end(), std::size_t{0});
    return all;
  }

  const auto is = [&](std::size_t i, std::string_view role) { return c[i].role == role; };
  // `end` stops before the final learner message, which goes last whatever its length.
  const bool question = n > 0 && is(n - 1, "user");
  const std::size_t end = question ? n - 1 : n;
  const auto with_question = [&](std::vector<std::size_t> head) {
    if (question) head.push_back(n - 1);
    return head;
  };

  std::size_t first = 0;
  while (first < end && !is(first, "user")) ++first;
  // Also taken when the final question is the only learner message.
  if (first == end) return with_question({});
  std::size_t reply = first + 1;
  while (reply < end && !is(reply, "assistant")) ++reply;
  // No tutor message since the first learner message: every turn since has failed, and
  // the two learner messages cannot stand side by side.
  if (reply == end) return question ? std::vector<std::size_t>{n - 1} : std::vector<std::size_t>{first};

  std::vector<std::size_t> pairs;  // the learner message of each whole pair after the head
  for (std::size_t i = reply + 1; i + 1 < end;) {
    if (is(i, "user") && is(i + 1, "assistant")) {
      pairs.push_back(i);
      i += 2;
    } else {
      // Moving on by one drops a learner message without a reply, yet lets the learner message
      // after it pair with its own.
      ++i;
    }
  }
  // This may already exceed max_chars; the first pair tried then ends the loop.
  std::size_t used = c[first].chars + c[reply].chars + (question ? c[n - 1].chars : 0);
  std::size_t kept = pairs.size();
  while (kept > 0) {
    const std::size_t i = pairs[kept - 1];
    const std::size_t cost = c[i].chars + c[i + 1].chars;
    if (used + cost > max_chars) break;
    used += cost;
    --kept;
  }
  std::vector<std::size_t> out{first, reply};
  for (std::size_t k = kept; k < pairs.size(); ++k) {
    out.push_back(pairs[k]);
    out.push_back(pairs[k] + 1);
  }
  return with_question(std::move(out));
}

Json upstream_messages(const std::vector<StoredMessage>& conversation, std::size_t max_chars) {
  const std::vector<SizedMessage> s = sized(conversation);
  Json out = Json::array();
  for (std::size_t i : history_window(s, max_chars))
    out.push_back(Json{{"role", std::string(s[i].role)}, {"content", conversation[i].content}});
  return out;
}

Json upstream_window(store::Db& db, const std::string& session_id, std::size_t max_chars,
                     std::optional<std::int64_t> last_id) {
  return upstream_json(
      read_choice(db, session_id, max_chars, last_id.value_or(std::numeric_limits<std::int64_t>::max()), std::nullopt));
}

std::size_t next_turn_sent(store::Db& db, const std::string& session_id, std::size_t max_chars) {
  // The next turn's question is unknown; counted as nothing, it leaves the choice among
  // the stored messages to their own lengths.
  return read_choice(db, session_id, max_chars, std::numeric_limits<std::int64_t>::max(), std::size_t{0}).size();
}

void api_session_window(http::Handler& h, const store::Store& store, const std::string& session_id) {
  std::int64_t total = 0, budget = 0;
  std::size_t sent = 0;
  {
    store::Db db(store);
    db.exec("BEGIN");  // one snapshot: the count and the choice see the same messages
    const auto head = session_header(db, session_id);
    if (!head) throw HttpError(ErrorCode::session_not_found, "会话不存在");
    budget = library::history_budget(db, head->course_id);
    total = message_count(db, session_id);
    sent = next_turn_sent(db, session_id, static_cast<std::size_t>(budget));
  }
  const auto stored = static_cast<std::size_t>(total);
  h._send_json(200, Json{{"session_id", session_id},
                         {"total", stored},
                         {"sent", sent},
                         {"omitted", stored - sent},
                         {"max_chars", budget}});
}

}  // namespace tessaro::teaching
