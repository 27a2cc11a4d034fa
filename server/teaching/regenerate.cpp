#include "server/teaching/regenerate.h"

#include <iostream>

#include "common/errors.h"
#include "common/request_fields.h"
#include "common/unicode.h"
#include "server/teaching/fields.h"
#include "server/teaching/prompts.h"
#include "server/teaching/teaching_rows.h"
#include "server/teaching/tutor_answer.h"

namespace tessaro::teaching {

namespace {

std::optional<std::string> stored_text(const Json& v) {
  return v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
}

// The session as answering again reads it: its course and settings, the conversation
// up to its last learner message, and the messages after that, which the new answer
// replaces.
struct LastQuestion {
  std::string course_id;
  SessionSettings settings;
  std::vector<StoredMessage> history;
  std::int64_t question_id = 0;
  std::vector<std::int64_t> replaced;
};

LastQuestion read_last_question(const store::Store& store, const std::string& session_id) {
  store::Db db(store);
  db.exec("BEGIN");  // one snapshot: the ids belong to the messages read
  const auto row = session_row(db, session_id);
  if (!row) throw HttpError(ErrorCode::session_not_found, "会话不存在");
  LastQuestion q;
  q.course_id = stored_text((*row)["course_id"]).value_or("");
  q.settings = {stored_text((*row)["phase"]), stored_text((*row)["chapter"]), stored_text((*row)["teaching_mode"])};
  q.history = conversation(db, session_id);
  const std::vector<std::int64_t> ids = message_ids(db, session_id);
  std::size_t last = q.history.size();
  for (std::size_t i = q.history.size(); i-- > 0;)
    if (q.history[i].role == "user") {
      last = i;
      break;
    }
  if (last == q.history.size()) throw HttpError(ErrorCode::bad_request, "这个会话还没有提问，无法重新回答");
  q.question_id = ids.at(last);
  q.replaced.assign(ids.begin() + static_cast<std::ptrdiff_t>(last) + 1, ids.end());
  q.history.resize(last + 1);
  return q;
}

}  // namespace

void api_session_regenerate(http::Handler& h, const store::Store& store, app::Services& services, const std::string& session_id) {
  const Json body = h.read_json_or_400();
  LastQuestion q = read_last_question(store, session_id);
  const library::ModelSettings cfg =
      require_model(store, q.course_id, "课程未配置大模型（请在设置中填写 API Key/Base/模型）");
  const std::string query = q.history.back().content;
  const Answered answered = stream_answer(
      h, store, services, cfg, AnswerAsk{q.course_id, session_id, q.settings, lang_tag(body), query,
                               std::move(q.history)});

  if (trim(answered.result.text).empty()) return;
  try {
    store::Db db(store);
    db.mark_freeing();  // the learner has read the answer: it is kept on a full disk too
    // Nothing is stored when the course went meanwhile, or the question with its session.
    if (!store::begin_course_write(db, q.course_id) || !message_in_session(db, q.question_id, session_id)) return;
    delete_messages(db, q.replaced);
    insert_reply(db, session_id, answered);
    db.commit();
  } catch (const std::exception& e) {
    std::cerr << "storing the new answer of session " << session_id << " failed: " << e.what() << "\n";
  }
}

}  // namespace tessaro::teaching
