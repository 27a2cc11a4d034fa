// Pulling the JSON object out of a model's non-streamed answer, and call_llm_json.
#include "server/gateway/answer.h"

#include <stdexcept>

#include "common/errors.h"
#include "common/truthiness.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "server/gateway/upstream.h"

namespace tessaro::gateway {
namespace {

constexpr std::size_t REPLY_EXCERPT = 500;
constexpr std::size_t ANSWER_EXCERPT = 300;

// Both limits count code points, so a cut at 300 or 500 never splits a multi-byte character in the
// message.
std::string excerpt(std::string_view s, std::size_t n) { return std::string(cp_prefix(s, n)); }

// The answer text at choices[0].message.content, or nullopt when the path is missing.
std::optional<Json> content_of(std::string_view reply) {
  Json data;
  try {
    data = parse_json(reply);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!data.is_object()) return std::nullopt;
  auto choices = data.find("choices");
  if (choices == data.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  // Only the first choice is read; a further one is ignored, whatever it holds.
  const Json& first = (*choices)[0];
  if (!first.is_object()) return std::nullopt;
  auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return std::nullopt;
  auto content = message->find("content");
  if (content == message->end()) return std::nullopt;
  // A content key holding null comes back as a Json null, not as nullopt, and answer_text turns it
  // into "" instead of throwing.
  return *content;
}

std::size_t skip_spaces(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    // pos counts bytes while white space is judged per code point: U+3000 is one step of three
    // bytes.
    std::size_t next = cp_offset(s.substr(pos), 1);
    if (!is_unicode_space(to_u32(s.substr(pos, next)).front())) break;
    pos += next;
  }
  return pos;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Only `a` is lowered, so `b` has to be given in lower case.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// An opening fence (``` and an optional "json" in any case, then white space) and a
// closing one (white space, then ```), each removed once where present.
std::string strip_fences(std::string_view text) {
  if (text.starts_with("```")) {
    std::size_t pos = 3;
    // For "```json\n{" pos goes from 3 to 7 here, and skip_spaces moves it to 8, where the object
    // starts.
    if (iequals_ascii(text.substr(pos, 4), "json")) pos += 4;
    text.remove_prefix(skip_spaces(text, pos));
  }
  // Tested on what the opening step left, so a lone "```" is already empty and is not stripped
  // twice.
  if (text.ends_with("```")) {
    text.remove_suffix(3);
    std::u32string cps = to_u32(text);
    std::size_t keep = cps.size();
    while (keep > 0 && is_unicode_space(cps[keep - 1])) --keep;
    text = text.substr(0, cp_offset(text, keep));
  }
  return std::string(text);
}

}  // namespace

std::string answer_text(std::string_view reply) {
  std::optional<Json> content = content_of(reply);
  if (!content) throw UpstreamError(ErrorCode::model_reply_unreadable, "上游返回无法解析：" + excerpt(reply, REPLY_EXCERPT));
  if (content->is_string()) return content->get<std::string>();
  // null, false, 0, [] and {} fall through to ""; a value such as 5 or [1] throws with its type
  // name.
  if (!counts_false(*content))
    throw UpstreamError(ErrorCode::model_reply_unreadable,
                        std::string("模型回答的 content 不是文本，而是 ") + content->type_name());
  return "";
}

Json json_from_reply(std::string_view reply) {
  std::string text = strip_fences(trim(answer_text(reply)));

  std::size_t open = text.find('{');
  std::size_t close = open == std::string::npos ? std::string::npos : text.rfind('}');
  // "} oops {" has its "{" at 7 and its "}" at 0; without the order check the length given to
  // substr would wrap around.
  if (open == std::string::npos || close == std::string::npos || close < open)
    throw UpstreamError(ErrorCode::model_reply_unreadable, "模型未返回 JSON：" + excerpt(text, ANSWER_EXCERPT));
  std::string_view span = std::string_view(text).substr(open, close - open + 1);
  try {
    return parse_json(span);
  } catch (const std::exception&) {
    throw UpstreamError(ErrorCode::model_reply_unreadable, "模型返回的 JSON 解析失败：" + excerpt(span, ANSWER_EXCERPT));
  }
}

Json call_llm_json(const ModelCall& call, double total_seconds) {
  LlmRequest req = proxy_body(call, false);
  std::string raw;
  {
    auto reply = total_seconds > 0 ? open_llm(req, total_seconds, nullptr, total_seconds) : open_llm(req);
    raw = reply->read_all();
  }  // the connection is closed before the answer is examined
  // Invalid bytes are replaced first, because json_from_reply expects valid UTF-8 and counts code
  // points in its excerpts.
  return json_from_reply(utf8_replace_invalid(raw));
}

}  // namespace tessaro::gateway
