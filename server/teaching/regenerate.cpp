#include "server/teaching/regenerate.h"

#include <algorithm>
#include <iostream>
#include <limits>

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

// The session as answering again reads it: its course and settings, its last learner
// message, the messages after that, which the new answer replaces, and what the answer
// reads of the conversation up to that message.
struct LastQuestion {
  AnswerAsk ask;
  std::int64_t question_id = 0;
  std::vector<std::int64_t> replaced;
};

LastQuestion read_last_question(const store::Store& store, const std::string& session_id, const std::string& lang) {
  store::Db db(store);
  db.exec("BEGIN");  // one snapshot: the ids belong to the messages read
  const auto row = session_row(db, session_id);
  if (!row) throw HttpError(ErrorCode::session_not_found, "会话不存在");
  LastQuestion q;
  q.ask.course_id = stored_text((*row)["course_id"]).value_or("");
  q.ask.session_id = session_id;
  q.ask.settings = {stored_text((*row)["phase"]), stored_text((*row)["chapter"]),
                    stored_text((*row)["teaching_mode"])};
  q.ask.lang = lang;
  std::optional<std::int64_t> question;
  message_roles(db, session_id, std::numeric_limits<std::int64_t>::max(), Order::newest_first,
                [&](std::int64_t id, const std::string& role) {
                  if (role == "user") question = id;
                  else q.replaced.push_back(id);
                  return !question;
                });
  if (!question) throw HttpError(ErrorCode::bad_request, "这个会话还没有提问，无法重新回答");
  q.question_id = *question;
  std::reverse(q.replaced.begin(), q.replaced.end());
  q.ask.query = message_content(db, q.question_id);
  read_history(db, q.ask, q.question_id);
  return q;
}

}  // namespace

void api_session_regenerate(http::Handler& h, const store::Store& store, app::Services& services, const std::string& session_id) {
  const Json body = h.read_json_or_400();
  const LastQuestion q = read_last_question(store, session_id, lang_tag(body));
  const library::ModelSettings cfg =
      require_model(store, q.ask.course_id, "课程未配置大模型（请在设置中填写 API Key/Base/模型）");
  const Answered answered = stream_answer(h, store, services, cfg, q.ask);

  if (trim(answered.result.text).empty()) return;
  try {
    store::Db db(store);
    db.mark_freeing();  // the learner has read the answer: it is kept on a full disk too
    // Nothing is stored when the course went meanwhile, or the question with its session.
    if (!store::begin_course_write(db, q.ask.course_id) || !message_in_session(db, q.question_id, session_id)) return;
    delete_messages(db, q.replaced);
    insert_reply(db, session_id, answered);
    db.commit();
  } catch (const std::exception& e) {
    std::cerr << "storing the new answer of session " << session_id << " failed: " << e.what() << "\n";
  }
}

}  // namespace tessaro::teaching
