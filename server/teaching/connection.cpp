/*
 * Answers whether a course has a key, and tries its model with one short call. The test loads the
 * stored settings, lays the form's values over that local copy, and sends the result through the
 * gateway, so nothing typed in the form is saved here. An unknown course ends both requests in
 * stored().
 */
#include "server/teaching/connection.h"

#include "common/errors.h"
#include "common/truthiness.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "server/gateway/answer.h"
#include "server/gateway/request.h"
#include "server/gateway/upstream.h"
#include "server/gateway/upstream_call.h"
#include "server/library/courses.h"
#include "server/teaching/fields.h"

namespace tessaro::teaching {
namespace {

// A test is a question to the learner waiting at the form, not a lesson: it gives up
// long before a turn would.
constexpr double TEST_TIMEOUT_SECONDS = 30;
constexpr std::size_t REPLY_CHARS = 40;

library::ModelSettings stored(const store::Store& store, const std::string& course_id) {
  auto cfg = library::_course_cfg(store, course_id);
  if (!cfg) throw HttpError(ErrorCode::course_not_found, "课程不存在");
  return *cfg;
}

// The form's value when it holds one, else the stored one.
void overlay(Scalar& into, const Json& form, const char* key, bool text) {
  auto it = form.find(key);
  // Comes before the type checks, so an empty value falls back to the stored one whatever its
  // type.
  if (it == form.end() || counts_false(*it)) return;
  if (text && !it->is_string()) throw HttpError(ErrorCode::bad_request, std::string("字段 ") + key + " 必须是文本");
  if (!text && !it->is_number()) throw HttpError(ErrorCode::bad_request, std::string("字段 ") + key + " 必须是数字");
  into = to_scalar(*it, key);
}

}  // namespace

void api_course_key(http::Handler& h, const store::Store& store, const std::string& course_id) {
  const auto cfg = stored(store, course_id);
  h._send_json(200, Json{{"course_id", course_id}, {"has_key", !counts_false(to_json(cfg.api_key))}});
}

void api_course_test_connection(http::Handler& h, const store::Store& store, const std::string& course_id) {
  Json form = h.read_json_or_400();
  if (!form.is_object()) throw HttpError(ErrorCode::bad_request, "请求体必须是 JSON 对象");
  auto cfg = stored(store, course_id);
  overlay(cfg.base_url, form, "baseUrl", true);
  overlay(cfg.api_key, form, "apiKey", true);
  overlay(cfg.model, form, "model", true);
  overlay(cfg.temperature, form, "temperature", false);
  // Checked after the overlay, so a course with nothing stored can still be tested from a complete
  // form. Temperature is not required.
  if (counts_false(to_json(cfg.base_url)) || counts_false(to_json(cfg.api_key)) || counts_false(to_json(cfg.model)))
    throw HttpError(ErrorCode::model_not_configured, "请先填写 Base URL、API Key 和模型");

  const Json messages = Json::array({Json{{"role", "user"}, {"content", "ping"}}});
  const std::string reply = gateway::upstream_call([&] {
    auto req = gateway::proxy_body(model_call(cfg, messages), false);
    std::string raw;
    {
      // The inner block releases the answer as soon as its body is read, before the text is
      // parsed.
      auto answer = gateway::open_llm(req, TEST_TIMEOUT_SECONDS);
      raw = answer->read_all();
    }
    return gateway::answer_text(utf8_replace_invalid(raw));
  });
  // Trimmed first, so leading white space does not use up the 40 characters.
  h._send_json(200, Json{{"ok", true}, {"model", to_json(cfg.model)}, {"reply", std::string(cp_prefix(trim(reply), REPLY_CHARS))}});
}

}  // namespace tessaro::teaching
