// One line of the service's event stream and what the relay makes of it.
#include "server/gateway/sse.h"

#include <gtest/gtest.h>

namespace tessaro::gateway {
namespace {

using Kind = StreamLine::Kind;

// The rows fix where skip ends and broken begins: content of 0, false, [] or {} counts as false
// and is skipped, while 5, true or ["a"] is broken. Likewise choices may be null, 0 or empty text,
// but not "abc".
TEST(ReadStreamLine, Table) {
  struct Case {
    // Trimming touches the line and the payload, not the JSON string inside, so " a " keeps its
    // spaces. The two bytes \xe4\xb8 are a cut-off character and come out as a single U+FFFD,
    // leaving the chunk readable. The "data:" prefix is case-sensitive, which is why the DATA row
    // is skipped.
    const char* line;
    Kind kind;
    // Empty in the skip rows, where the result must carry no text.
    const char* text;  // the piece, or a word of the description
  } cases[] = {
      {R"(data: {"choices": [{"delta": {"content": "系统"}}]})", Kind::piece, "系统"},
      {R"(data:{"choices":[{"delta":{"content":"x"}}]})", Kind::piece, "x"},
      {"data: {\"choices\": [{\"delta\": {\"content\": \" a \"}}]}\r", Kind::piece, " a "},
      {"  data: {\"choices\": [{\"delta\": {\"content\": \"y\"}}]}  ", Kind::piece, "y"},
      {"data: {\"choices\": [{\"delta\": {\"content\": \"\xe4\xb8\"}}]}", Kind::piece, "\uFFFD"},
      {R"(data: {"choices": [{"delta": {"content": "z", "reasoning_content": "hmm"}}]})", Kind::piece, "z"},
      // Nothing to relay.
      {"", Kind::skip, ""},
      {": keep-alive", Kind::skip, ""},
      {"event: message", Kind::skip, ""},
      {"id: 7", Kind::skip, ""},
      {R"(DATA: {"choices": [{"delta": {"content": "no"}}]})", Kind::skip, ""},
      {"data: [DONE]", Kind::skip, ""},
      {"data:[DONE]\r", Kind::skip, ""},
      {"data: not json", Kind::skip, ""},
      {"data: ", Kind::skip, ""},
      {R"(data: {"choices": [{"delta": {"role": "assistant", "content": ""}}]})", Kind::skip, ""},
      {R"(data: {"choices": [{"delta": {}, "finish_reason": "stop"}]})", Kind::skip, ""},
      {R"(data: {"choices": [{"finish_reason": "stop"}]})", Kind::skip, ""},
      {R"(data: {"choices": [], "usage": {"total_tokens": 5}})", Kind::skip, ""},
      {R"(data: {"choices": null})", Kind::skip, ""},
      {R"(data: {"choices": 0})", Kind::skip, ""},
      {R"(data: {"choices": ""})", Kind::skip, ""},
      {R"(data: {"id": "x"})", Kind::skip, ""},
      {R"(data: {"choices": [{"delta": {"content": null}}]})", Kind::skip, ""},
      {R"(data: {"choices": [{"delta": {"content": 0}}]})", Kind::skip, ""},
      {R"(data: {"choices": [{"delta": {"content": false}}]})", Kind::skip, ""},
      {R"(data: {"choices": [{"delta": {"content": []}}]})", Kind::skip, ""},
      {R"(data: {"choices": [{"delta": {"content": {}}}]})", Kind::skip, ""},
      // The wrong shape ends the stream.
      {R"(data: {"choices": [{"delta": null}]})", Kind::broken, "delta"},
      {R"(data: {"choices": [{"delta": "text"}]})", Kind::broken, "delta"},
      {R"(data: {"choices": [{"delta": {"content": 5}}]})", Kind::broken, "content"},
      {R"(data: {"choices": [{"delta": {"content": true}}]})", Kind::broken, "content"},
      {R"(data: {"choices": [{"delta": {"content": ["a"]}}]})", Kind::broken, "content"},
      {R"(data: {"choices": "abc"})", Kind::broken, "choices"},
      {R"(data: {"choices": {"0": 1}})", Kind::broken, "choices"},
      {R"(data: {"choices": [null]})", Kind::broken, "choices[0]"},
      {R"(data: [1, 2])", Kind::broken, "object"},
      {R"(data: "text")", Kind::broken, "object"},
      {"data: 42", Kind::broken, "object"},
  };
  for (const auto& c : cases) {
    StreamLine got = read_stream_line(c.line);
    EXPECT_EQ(got.kind, c.kind) << c.line;
    // A description is searched for one word, so its wording may change as long as it still names
    // the offending part, for example "choices[0]" for a null first choice.
    if (c.kind == Kind::broken) {
      EXPECT_NE(got.text.find(c.text), std::string::npos) << c.line << " -> " << got.text;
    } else {
      // Pieces must match exactly, and a skipped line must leave the text empty.
      EXPECT_EQ(got.text, c.text) << c.line;
    }
  }
}

}  // namespace
}  // namespace tessaro::gateway
