#include "server/teaching/history_window.h"

#include <numeric>
#include <optional>

#include "common/errors.h"
#include "common/utf8.h"
#include "server/library/history_budget.h"

namespace tessaro::teaching {
namespace {

std::vector<SizedMessage> sized(const std::vector<StoredMessage>& conversation) {
  std::vector<SizedMessage> out;
  out.reserve(conversation.size());
  for (const StoredMessage& m : conversation) out.push_back({upstream_role(m.role), cp_length(m.content)});
  return out;
}

}  // namespace

std::string_view upstream_role(std::string_view stored_role) {
  if (stored_role == "tutor") return "assistant";
  if (stored_role == "system" || stored_role == "user" || stored_role == "assistant" || stored_role == "tool")
    return stored_role;
  if (stored_role == "student") return "user";
  return "assistant";
}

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
      ++i;
    }
  }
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

void api_session_window(http::Handler& h, const store::Store& store, const std::string& session_id) {
  std::vector<StoredMessage> stored;
  std::string course_id;
  {
    store::Db db(store);
    const auto head = session_header(db, session_id);
    if (!head) throw HttpError(ErrorCode::session_not_found, "会话不存在");
    course_id = head->course_id;
    stored = conversation(db, session_id);
  }
  const std::int64_t budget = library::history_budget(store, course_id);
  // The next turn's question is unknown; counted as nothing, it leaves the choice among
  // the stored messages to their own lengths.
  std::vector<SizedMessage> next = sized(stored);
  next.push_back({"user", 0});
  const std::size_t sent = history_window(next, static_cast<std::size_t>(budget)).size() - 1;
  h._send_json(200, Json{{"session_id", session_id},
                         {"total", stored.size()},
                         {"sent", sent},
                         {"omitted", stored.size() - sent},
                         {"max_chars", budget}});
}

}  // namespace tessaro::teaching
