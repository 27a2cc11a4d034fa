#pragma once
// One-shot (non-streamed) chat-completion calls and the JSON object inside their reply.
#include <string>
#include <string_view>

#include "common/json_writer.h"
#include "server/gateway/request.h"

namespace tessaro::gateway {

// `reply` is the whole reply body, valid UTF-8. Takes choices[0].message.content, strips
// a Markdown code fence, and parses the span from the first "{" to the last "}".
// Throws UpstreamError model_reply_unreadable with "上游返回无法解析：", "模型未返回 JSON："
// or "模型返回的 JSON 解析失败：" and an excerpt, or with "模型回答的 content 不是文本" for a
// content that is neither text nor an empty value.
Json json_from_reply(std::string_view reply);

// The answer text of a whole reply body (valid UTF-8): "" for an empty content. Throws
// like json_from_reply when the reply has no choices[0].message.content.
std::string answer_text(std::string_view reply);

// Asks the service once without streaming and gives the JSON object found in its answer.
// Throws UpstreamError with the learner-facing message (see open_llm; a body that breaks
// off gives upstream_cut or upstream_timeout with curl's description). A `total_seconds`
// above 0 bounds the whole exchange (open_llm).
Json call_llm_json(const ModelCall& call, double total_seconds = 0);

}  // namespace tessaro::gateway
