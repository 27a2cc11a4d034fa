#include "server/teaching/tutor_chat.h"

#include <iostream>

#include "common/errors.h"
#include "common/request_fields.h"
#include "common/unicode.h"
#include "server/gateway/relay.h"
#include "server/gateway/upstream_call.h"
#include "server/library/history_budget.h"
#include "server/retrieval/context.h"
#include "server/store/db.h"
#include "server/teaching/fields.h"
#include "server/teaching/history_window.h"
#include "server/teaching/prompts.h"
#include "server/teaching/teaching_rows.h"

namespace tessaro::teaching {

namespace {

// A field that is stored as NULL when the request sends null, and takes `absent` when
// the request leaves it out.
std::optional<std::string> nullable_field(const Json& body, std::string_view key, std::string_view absent) {
  if (member(body, key).is_null() && body.contains(key)) return std::nullopt;
  return text_field(body, key, absent);
}

struct Turn {
  std::string message;
  std::string session_id;
  std::optional<std::string> chapter, phase, teaching_mode;
  Json lang;
  std::string retrieve_hint;
};

Turn read_turn(const Json& body) {
  Turn t;
  t.message = std::string(trim(text_field(body, "message")));
  t.session_id = text_field(body, "session_id");
  t.chapter = nullable_field(body, "chapter", "");
  t.phase = nullable_field(body, "phase", "explain");
  t.teaching_mode = nullable_field(body, "teaching_mode", "lecture");
  t.lang = get_or(body, "lang", "zh");
  t.retrieve_hint = text_field(body, "retrieve_hint");
  return t;
}

}  // namespace

std::string_view tutor_template(const std::optional<std::string>& teaching_mode,
                                const std::optional<std::string>& phase) {
  if (teaching_mode == "socratic") return SYS_TUTOR_SOCRATIC;
  if (teaching_mode == "qa") return SYS_TUTOR_QA;
  if (phase == "explain") return SYS_TUTOR_EXPLAIN;
  if (phase == "classwork") return SYS_TUTOR_CLASSWORK;
  return SYS_TUTOR_QA;
}

void api_tutor_chat(http::Handler& h, const store::Store& store, const std::string& course_id) {
  const Json body = h.read_json_or_400();
  const library::ModelSettings cfg =
      require_model(store, course_id, "课程未配置大模型（请在设置中填写 API Key/Base/模型）");
  const Turn t = read_turn(body);
  const std::string chapter = t.chapter.value_or("");

  // The learner's turn is committed before the model is called, so no transaction stays
  // open while the answer streams.
  std::string session_id = t.session_id;
  std::vector<StoredMessage> history;
  {
    store::Db db(store);
    if (!store::begin_course_write(db, course_id)) throw HttpError(404, "课程不存在");
    const std::string now = store::now_iso();
    const SessionSettings settings{t.phase, t.chapter, t.teaching_mode};
    if (session_id.empty()) {
      session_id = store::uid();
      insert_session(db, session_id, course_id, chapter.empty() ? "课堂学习" : chapter + " · 课堂学习", settings, now);
    } else {
      update_session(db, session_id, settings, now);
    }
    if (!t.message.empty()) insert_message(db, session_id, "user", t.message, now);
    db.commit();
    history = conversation(db, session_id);
  }
  const auto budget = static_cast<std::size_t>(library::history_budget(store, course_id));

  const std::string query = !t.message.empty() ? t.message : !chapter.empty() ? chapter : t.retrieve_hint;
  const auto hits =
      retrieval::retrieve_for(store, course_id, query, chapter.empty() ? std::nullopt : std::optional(chapter));
  retrieval::Context assembled = retrieval::assemble_context(hits);
  std::string context = std::move(assembled.text);
  // What the reply's citations can point at: the chunks the context carried, unless the
  // notice stood in for them.
  std::vector<std::int64_t> given;
  if (trim(context).empty()) {
    context = NO_TEXTBOOK_NOTICE;
  } else {
    for (std::size_t i = 0; i < assembled.given; ++i) given.push_back(hits[i].id);
  }

  std::string system = fill(tutor_template(t.teaching_mode, t.phase),
                            {{"chapter", chapter.empty() ? UNSPECIFIED_CHAPTER : std::string_view(chapter)},
                             {"context", context}});
  system += lang_directive(t.lang);

  Json messages = Json::array({Json{{"role", "system"}, {"content", std::move(system)}}});
  for (auto& m : upstream_messages(history, budget)) messages.push_back(std::move(m));

  // The session id travels first in the stream, and in the 502 when the service cannot
  // be reached: the learner's turn is stored either way.
  const Json preamble{{"session_id", session_id}};
  const gateway::StreamResult result = gateway::upstream_call(
      [&] {
        return gateway::stream_llm(h, cfg.base_url, cfg.api_key, cfg.model, messages, cfg.temperature, {},
                                   &preamble);
      },
      preamble);

  if (trim(result.text).empty()) return;
  try {
    store::Db db(store);
    // A course deleted while the answer streamed keeps nothing of it.
    if (!store::begin_course_write(db, course_id)) return;
    insert_message_sources(db, insert_message(db, session_id, "tutor", result.text, store::now_iso()), given);
    db.commit();
  } catch (const std::exception& e) {
    // The stream is complete; the learner can no longer be told.
    std::cerr << "storing the tutor's reply of session " << session_id << " failed: " << e.what() << "\n";
  }
}

}  // namespace tessaro::teaching
