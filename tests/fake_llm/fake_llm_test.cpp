// The fake's control API and default replies, as the browser and end-to-end tests use them.
#include "tests/fake_llm/fake_llm.h"

#include <gtest/gtest.h>

#include "tests/support/http_client.h"

namespace tessaro::fake_llm {
namespace {

using testing::http_request;

// Returns the whole response as text rather than the parsed body, so that the tests can match the
// status line, the headers and the chunk framing as they were sent.
std::string chat_post(int port, const std::string& body, const std::string& path = "/v1/chat/completions") {
  return http_request(port, "POST", path, body, {{"Content-Type", "application/json"}}).raw;
}

TEST(FakeLlmControl, ScriptedRepliesAreServedInOrderAndRequestsRecordedExactly) {
  FakeLlm llm;
  // The first entry names no status and so goes out as 200. The second has its own status and a
  // text body.
  auto queued = http_request(llm.port(), "POST", "/__script",
                             R"([{"answer": "一"}, {"status": 429, "body": "slow down"}])");
  ASSERT_EQ(queued.status, 200);
  EXPECT_EQ(queued.json()["queued"], 2);

  std::string first = chat_post(llm.port(), R"({"n": 1})");
  EXPECT_NE(first.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_NE(first.find(R"("content":"一")"), std::string::npos);
  // A queued reply is handed out before the path is looked at, so even "/elsewhere" gets the 429
  // instead of the 404 it would get with an empty queue.
  std::string second = chat_post(llm.port(), R"({"n": 2})", "/elsewhere");
  EXPECT_EQ(second.substr(0, 30), "HTTP/1.1 429 Too Many Requests");
  EXPECT_NE(second.find("\r\n\r\nslow down"), std::string::npos);

  auto recorded = http_request(llm.port(), "GET", "/__requests").json()["requests"];
  ASSERT_EQ(recorded.size(), 2u);  // control requests are not recorded
  EXPECT_EQ(recorded[0]["body"], R"({"n": 1})");
  EXPECT_EQ(recorded[1]["target"], "/elsewhere");
  std::string raw = recorded[0]["raw"];
  EXPECT_EQ(raw.substr(0, 34), "POST /v1/chat/completions HTTP/1.1");
  EXPECT_TRUE(raw.ends_with("\r\n\r\n{\"n\": 1}"));
  // The control API replaces invalid UTF-8 in what it lists, while requests() gives the recorded
  // bytes. This request is plain ASCII, so the two must be equal.
  EXPECT_EQ(llm.requests()[0].raw, raw);

  http_request(llm.port(), "POST", "/__reset");
  EXPECT_EQ(http_request(llm.port(), "GET", "/__health").json()["requests"], 0);
  // The form is a valid JSON object but has none of the keys that select a kind of reply, so
  // building it throws and the control API answers 400.
  EXPECT_EQ(http_request(llm.port(), "POST", "/__script", R"({"bogus": 1})").status, 400);
}

TEST(FakeLlmControl, StreamedScriptIsChunkedEventStream) {
  FakeLlm llm;
  llm.push_json({{"pieces", {"Hel", "lo"}}, {"no_space", true}, {"crlf", true}});
  std::string out = chat_post(llm.port(), R"({"stream": true})");
  EXPECT_NE(out.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_NE(out.find("data:{\"id\""), std::string::npos);
  EXPECT_NE(out.find(R"("delta":{"content":"Hel"})"), std::string::npos);
  // The event itself ends with two CRLFs. The third CRLF closes the chunk that carries it, and
  // "0\r\n\r\n" is the chunk that ends the body.
  EXPECT_NE(out.find("data:[DONE]\r\n\r\n\r\n0\r\n\r\n"), std::string::npos);
}

// The shape of the default answer follows the prompt, with chapter names taken from it.
TEST(FakeLlmDefaults, AnswerFitsThePrompt) {
  FakeLlm llm;
  // Nothing is scripted in this test, so these requests get the default reply. The result is the
  // raw response, in which the answer is a JSON string.
  auto content_of = [&](const Json& messages, bool stream = false) {
    Json req = {{"model", "m"}, {"messages", messages}, {"stream", stream}};
    return chat_post(llm.port(), write_json(req));
  };
  std::string practice = content_of(Json::array(
      {{{"role", "system"}, {"content", "你是出题助手。"}},
       {{"role", "user"}, {"content", "出 1 道题\n本课程的真实章节列表如下：\n- 1 引言\n- 2 方法\n题目涉及哪些章节"}}}));
  // The answer holds JSON inside a JSON string, so its quotes arrive escaped and the pattern must
  // contain the backslashes. Of the two chapters listed in the prompt, the one question gets the
  // first.
  EXPECT_NE(practice.find(R"(\"chapters\": [\"1 引言\"])"), std::string::npos) << practice;
  EXPECT_NE(practice.find("```json"), std::string::npos);

  std::string grading = content_of(Json::array(
      {{{"role", "system"}, {"content", "你是批改助手，严格按 JSON 输出。"}},
       {{"role", "user"}, {"content", "【题目】q\n【章节说明】本题涉及以下章节：\n- 1 引言\n- 2 方法\n若学生"}}}));
  EXPECT_NE(grading.find(R"(\"chapter_scores\": {\"1 引言\": 85, \"2 方法\": 75})"), std::string::npos) << grading;
  EXPECT_NE(grading.find(R"(\"score\": 80)"), std::string::npos);

  std::string english = content_of(
      Json::array({{{"role", "system"}, {"content", "tutor\n\nIMPORTANT: The student is using the English interface."}},
                   {{"role", "user"}, {"content", "What is a system?"}}}),
      true);
  EXPECT_NE(english.find("What is a system?"), std::string::npos);
  EXPECT_NE(english.find("(p.12)"), std::string::npos);
  EXPECT_NE(english.find("data: [DONE]"), std::string::npos);

  // With an empty queue, a path that does not end in "/chat/completions" gets the 404 page.
  EXPECT_NE(chat_post(llm.port(), "{}", "/v1/models").find("404 Not Found"), std::string::npos);
}

TEST(FakeLlmDefaults, ApiKeyIsDemandedWhenConfigured) {
  FakeLlm llm(Options{.api_key = "sk-right"});
  // Returns only the status. The queue is empty, so both calls reach the default reply, which is
  // given the options with the key.
  auto ask = [&](const std::string& key) {
    return http_request(llm.port(), "POST", "/v1/chat/completions", R"({"messages": []})",
                        {{"Authorization", "Bearer " + key}})
        .status;
  };
  EXPECT_EQ(ask("sk-wrong"), 401);
  EXPECT_EQ(ask("sk-right"), 200);
}

}  // namespace
}  // namespace tessaro::fake_llm
