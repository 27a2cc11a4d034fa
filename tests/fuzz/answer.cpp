// The model's non-streamed reply: the answer text and the JSON object in it, over any
// reply body (made valid UTF-8, as the caller makes it) and over any answer text put in
// a well-formed reply. Either an object or UpstreamError model_reply_unreadable with one
// of its messages, cut to an excerpt; an object the model wrote in a fence comes back
// as itself.
#include <stdexcept>

#include "common/errors.h"
#include "common/utf8.h"
#include "server/gateway/answer.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace tessaro;

// The longest message: the longest prefix and an excerpt of 500 code points.
constexpr std::size_t kLongestMessage = 64 + 500 * 4;

// json_from_reply's outcome: "object <JSON>" or "refused <message>".
std::string json_outcome(std::string_view reply) {
  try {
    const Json j = gateway::json_from_reply(reply);
    FUZZ_CHECK(j.is_object());
    return "object " + write_json(j);
  } catch (const UpstreamError& e) {
    FUZZ_CHECK(e.code == ErrorCode::model_reply_unreadable);
    const std::string_view m = e.what();
    FUZZ_CHECK(is_valid_utf8(m));
    FUZZ_CHECK(m.size() <= kLongestMessage);
    FUZZ_CHECK(m.starts_with("上游返回无法解析：") || m.starts_with("模型未返回 JSON：") ||
               m.starts_with("模型返回的 JSON 解析失败：") || m.starts_with("模型回答的 content 不是文本"));
    return "refused " + std::string(m);
  }
}

Json reply_with(const Json& content) {
  return Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", content}}}}})}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = utf8_replace_invalid(fuzz::as_bytes(data, size));

  // The bytes as the whole reply body.
  const std::string whole = json_outcome(text);
  try {
    const std::string answer = gateway::answer_text(text);
    FUZZ_CHECK(is_valid_utf8(answer));
    FUZZ_CHECK(!whole.starts_with("refused 上游返回无法解析"));
  } catch (const UpstreamError& e) {
    // The answer's failure is the JSON's failure.
    FUZZ_CHECK(whole == "refused " + std::string(e.what()));
  }

  // The bytes as the answer text: given back as they are; the JSON in them is looked for.
  const std::string reply = write_json(reply_with(text));
  FUZZ_CHECK(gateway::answer_text(reply) == text);
  const std::string inner = json_outcome(reply);
  FUZZ_CHECK(!inner.starts_with("refused 上游返回无法解析") && !inner.starts_with("refused 模型回答的 content"));

  // An object written in a fence, with text around it inside, is found as it is.
  try {
    const Json value = parse_json(text, kMaxInputDepth);
    if (value.is_object()) {
      const std::string fenced = "```json\n" + write_json(value, JsonStyle{2, false, false}) + "\n```";
      FUZZ_CHECK(json_outcome(write_json(reply_with(fenced))) == "object " + write_json(value));
    }
  } catch (const std::exception&) {
    // not JSON, or nested too deep
  }
  return 0;
}
