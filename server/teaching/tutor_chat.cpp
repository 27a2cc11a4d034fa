#include "server/teaching/tutor_chat.h"

#include <iostream>

#include "common/errors.h"
#include "common/request_fields.h"
#include "common/unicode.h"
#include "server/store/db.h"
#include "server/teaching/fields.h"
#include "server/teaching/prompts.h"
#include "server/teaching/teaching_rows.h"
#include "server/teaching/tutor_answer.h"

namespace tessaro::teaching {

namespace {

// A field that is stored as NULL when the request sends null, and takes `absent` when
// the request leaves it out.
std::optional<std::string> nullable_field(const Json& body, std::string_view key, std::string_view absent) {
  // The contains() test separates an explicit null from a missing key: {"phase": null} gives
  // nullopt, while {} goes on to text_field and gives "explain".
  if (member(body, key).is_null() && body.contains(key)) return std::nullopt;
  return text_field(body, key, absent);
}

struct Turn {
  std::string message;
  std::string session_id;
  std::optional<std::string> chapter, phase, teaching_mode;
  std::string lang;
  std::string retrieve_hint;
};

Turn read_turn(const Json& body) {
  Turn t;
  t.message = std::string(trim(text_field(body, "message")));
  t.session_id = text_field(body, "session_id");
  t.chapter = nullable_field(body, "chapter", "");
  t.phase = nullable_field(body, "phase", "explain");
  t.teaching_mode = nullable_field(body, "teaching_mode", "lecture");
  t.lang = lang_tag(body);
  t.retrieve_hint = text_field(body, "retrieve_hint");
  // What the session and its messages keep; the message as it is stored, trimmed.
  require_short_text(t.message, "message");
  require_short_fields(body, {"chapter", "phase", "teaching_mode"});
  return t;
}

}  // namespace

std::string_view tutor_template(const std::optional<std::string>& teaching_mode,
                                const std::optional<std::string>& phase) {
  // The mode outranks the phase: "socratic" with phase "classwork" still gives the Socratic
  // template. Other modes, such as the default "lecture", leave the choice to the phase, and an
  // unknown or null phase ends at the QA template.
  if (teaching_mode == "socratic") return SYS_TUTOR_SOCRATIC;
  if (teaching_mode == "qa") return SYS_TUTOR_QA;
  if (phase == "explain") return SYS_TUTOR_EXPLAIN;
  if (phase == "classwork") return SYS_TUTOR_CLASSWORK;
  return SYS_TUTOR_QA;
}

void api_tutor_chat(http::Handler& h, const store::Store& store, app::Services& services, const std::string& course_id) {
  const Json body = h.read_json_or_400();
  const library::ModelSettings cfg =
      require_model(store, course_id, "课程未配置大模型（请在设置中填写 API Key/Base/模型）");
  const Turn t = read_turn(body);
  const std::string chapter = t.chapter.value_or("");

  // The learner's turn is committed before the model is called, so no transaction stays
  // open while the answer streams.
  std::string session_id = t.session_id;
  const SessionSettings settings{t.phase, t.chapter, t.teaching_mode};
  const std::string query = !t.message.empty() ? t.message : !chapter.empty() ? chapter : t.retrieve_hint;
  AnswerAsk ask{course_id, "", settings, t.lang, query, Json::array(), {}};
  {
    store::Db db(store);
    if (!store::begin_course_write(db, course_id)) throw HttpError(ErrorCode::course_not_found, "课程不存在");
    const std::string now = store::now_iso(store);
    if (session_id.empty()) {
      session_id = store::uid();
      insert_session(db, session_id, course_id, chapter.empty() ? "课堂学习" : chapter + " · 课堂学习", settings, now);
    } else if (!update_session(db, session_id, course_id, settings, now)) {
      // Messages under an id that no session of this course holds could never be listed or deleted.
      throw HttpError(ErrorCode::session_not_found, "会话不存在");
    }
    if (!t.message.empty()) insert_message(db, session_id, "user", t.message, now);
    db.commit();
    db.exec("BEGIN");  // one snapshot for what the answer reads of the session
    ask.session_id = session_id;
    read_history(db, ask);
  }
  const Answered answered = stream_answer(h, store, services, cfg, ask);

  if (trim(answered.result.text).empty()) return;
  try {
    store::Db db(store);
    db.mark_freeing();  // the learner has read the answer: it is kept on a full disk too
    // A course deleted while the answer streamed keeps nothing of it.
    if (!store::begin_course_write(db, course_id)) return;
    insert_reply(db, session_id, answered);
    db.commit();
  } catch (const std::exception& e) {
    // The stream is complete: there is no answer left to tell the learner in.
    std::cerr << "storing the tutor's reply of session " << session_id << " failed: " << e.what() << "\n";
  }
}

}  // namespace tessaro::teaching
