/*
 * Produces the tutor's reply to a turn, from gathering the conversation to storing the result.
 * read_history fills the AnswerAsk that stream_answer turns into a prompt and relays, and the
 * Answered it returns is what insert_reply writes. The database steps before and after the stream
 * run on the caller's Db and transaction, while stream_answer takes only the store. The stop marks
 * left by insert_reply are what api_session_stops later reports.
 */
#include "server/teaching/tutor_answer.h"

#include <limits>
#include <unordered_map>

#include "common/errors.h"
#include "common/unicode.h"
#include "server/gateway/upstream_call.h"
#include "server/library/history_budget.h"
#include "server/retrieval/context.h"
#include "server/teaching/book_context.h"
#include "server/teaching/fields.h"
#include "server/teaching/history_window.h"
#include "server/teaching/prompts.h"
#include "server/teaching/tutor_chat.h"

namespace tessaro::teaching {

// Needs the course, session and query of `ask` set beforehand. One learner message more than
// kRecentQuestions is read because the newest may be the present question, which api_tutor_chat
// has already stored.
void read_history(store::Db& db, AnswerAsk& ask, std::optional<std::int64_t> last_id) {
  const auto budget = static_cast<std::size_t>(library::history_budget(db, ask.course_id));
  ask.history = upstream_window(db, ask.session_id, budget, last_id);
  // Without `last_id` the bound is the largest id possible, so no message is left out.
  const std::int64_t through = last_id.value_or(std::numeric_limits<std::int64_t>::max());
  // recent_questions looks at the last of them alone.
  ask.recent =
      recent_questions(last_learner_messages(db, ask.session_id, kRecentQuestions + 1, through), ask.query);
}

Answered stream_answer(http::Handler& h, const store::Store& store, app::Services& services,
                       const library::ModelSettings& cfg, const AnswerAsk& ask) {
  const std::string chapter = ask.settings.chapter.value_or("");
  // Before the stream opens: a service that cannot be reached is still answered 502.
  Plan plan = plan_search(store, services, cfg, PlanAsk{ask.course_id, chapter, ask.query, ask.recent});
  const auto hits = retrieval::retrieve_for(*services.indexes, store, ask.course_id, ask.query,
                                            chapter.empty() ? std::nullopt : std::optional(chapter), 8, plan.queries);
  // `hits` must keep its order from here on: the ids recorded as given are its first entries.
  ModelContext model = model_context(store, services, ask.course_id, hits);
  retrieval::Context& assembled = model.context;
  // This moves the text out of `model`, so cite_line below must not count on it.
  std::string context = std::move(assembled.text);
  Answered out;
  out.book_heads = model.book_heads;
  out.plan = std::move(plan);
  // What the reply's citations can point at: the chunks the context carried, unless the
  // notice stood in for them.
  if (trim(context).empty()) {
    context = NO_TEXTBOOK_NOTICE;
  } else {
    // With 8 hits and given=5, the ids of hits[0] to hits[4] are recorded. In the notice case the
    // list stays empty and the reply is stored without sources.
    for (std::size_t i = 0; i < assembled.given; ++i) out.given.push_back(hits[i].id);
  }

  std::string system = fill(tutor_template(ask.settings.teaching_mode, ask.settings.phase),
                            {{"chapter", chapter.empty() ? UNSPECIFIED_CHAPTER : std::string_view(chapter)},
                             {"context", context}});
  system += cite_line(model);
  system += lang_directive(ask.lang);

  // The system prompt comes first. ask.query is not added here, so the question reaches this call
  // through ask.history.
  Json messages = Json::array({Json{{"role", "system"}, {"content", std::move(system)}}});
  for (const Json& m : ask.history) messages.push_back(m);

  // The session id travels first in the stream, and in the 502 when the service cannot
  // be reached: the learner's turn is stored either way.
  const Json preamble{{"session_id", ask.session_id}};
  const gateway::ModelCall call = model_call(cfg, std::move(messages));
  out.result = gateway::upstream_call([&] { return gateway::stream_llm(h, call, {}, &preamble); }, preamble);
  return out;
}

// The message goes in first because the rows after it need its id. Its time is that of storing,
// not of asking.
std::int64_t insert_reply(store::Db& db, const std::string& session_id, const Answered& answered) {
  const std::int64_t id = insert_message(db, session_id, "tutor", answered.result.text, store::now_iso(db));
  insert_message_sources(db, id, answered.given);
  if (answered.book_heads) insert_label_heads_mark(db, id);
  insert_message_plan(db, id, answered.plan);
  // If the learner left and an error is set as well, "stopped" wins.
  if (answered.result.client_left) insert_message_stop(db, id, "stopped");
  else if (answered.result.error) insert_message_stop(db, id, "cut");
  return id;
}

void api_session_stops(http::Handler& h, const store::Store& store, const std::string& session_id) {
  std::vector<std::int64_t> ids;
  std::vector<MessageStop> stops;
  {
    // The block ends the connection before the reply is built and sent.
    store::Db db(store);
    db.exec("BEGIN");  // one snapshot: the indices count the messages the marks were read with
    if (!session_row(db, session_id)) throw HttpError(ErrorCode::session_not_found, "会话不存在");
    ids = message_ids(db, session_id);
    stops = session_stops(db, session_id);
  }
  std::unordered_map<std::int64_t, std::size_t> index_of;
  // With ids {4, 9, 12}, a stop on message 9 gets index 1. The lookup below finds every mark,
  // since both lists cover the same session in one snapshot.
  for (std::size_t i = 0; i < ids.size(); ++i) index_of.emplace(ids[i], i);
  Json messages = Json::array();
  for (const MessageStop& s : stops)
    messages.push_back(Json{{"index", index_of.at(s.message_id)}, {"message_id", s.message_id}, {"reason", s.reason}});
  h._send_json(200, Json{{"session_id", session_id}, {"messages", std::move(messages)}});
}

}  // namespace tessaro::teaching
