// The request sent to the service: URL rule, headers, and the body byte for byte.
#include <gtest/gtest.h>

#include "common/app_info.h"
#include "common/errors.h"
#include "server/gateway/request.h"
#include "server/gateway/upstream.h"
#include "tests/fake_llm/fake_llm.h"

namespace tessaro::gateway {
namespace {

// The call of these settings, each as a request would give it.
ModelCall call(const Json& base, const Json& key, Json model, Json messages, Json temperature) {
  // The initialisers follow the field order of ModelCall, where temperature comes before messages,
  // unlike the parameters here. Both are Json, so swapping them would still compile.
  return ModelCall{setting_text(base), setting_text(key), std::move(model), std::move(temperature), std::move(messages)};
}

// The outer braces list the array's elements and the inner name/value pairs collapse into an
// object, which gives one message: [{"role": "user", "content": "hi"}].
const Json kMessages = Json::array({{{"role", "user"}, {"content", "hi"}}});

// Only slashes at the very end are cut, and the path is then appended without looking at what is
// there: a base that already ends in /chat/completions gets it a second time. Null and "" both
// pass as empty text and leave the bare path.
TEST(ProxyBody, UrlDropsTrailingSlashesOnly) {
  struct Case {
    Json base;
    std::string url;
  } cases[] = {
      {"https://api.example.com/v1", "https://api.example.com/v1/chat/completions"},
      {"https://api.example.com/v1//", "https://api.example.com/v1/chat/completions"},
      {"https://api.example.com/v1/chat/completions/", "https://api.example.com/v1/chat/completions/chat/completions"},
      {nullptr, "/chat/completions"},
      {"", "/chat/completions"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(proxy_body(call(c.base, "k", "m", kMessages, nullptr), false).url, c.url) << c.base;
}

// The expected strings also pin the key order and the space after each colon and comma. Null drops
// the temperature key, while 0 and even the text "warm" go through with their JSON type unchanged.
TEST(ProxyBody, BodyKeepsValuesAndOmitsOnlyAnAbsentTemperature) {
  struct Case {
    Json temperature;
    bool stream;
    std::string body;
  } cases[] = {
      {nullptr, false, R"({"model": "m", "messages": [{"role": "user", "content": "hi"}], "stream": false})"},
      {0, false, R"({"model": "m", "messages": [{"role": "user", "content": "hi"}], "stream": false, "temperature": 0})"},
      {0.7, true, R"({"model": "m", "messages": [{"role": "user", "content": "hi"}], "stream": true, "temperature": 0.7})"},
      {"warm", false,
       R"({"model": "m", "messages": [{"role": "user", "content": "hi"}], "stream": false, "temperature": "warm"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(proxy_body(call("http://x", "k", "m", kMessages, c.temperature), c.stream).body, c.body);
}

TEST(ProxyBody, NonAsciiIsEscapedWithSurrogatePairs) {
  Json messages = Json::array({{{"role", "user"}, {"content", "你好 😀 é"}}});
  EXPECT_EQ(proxy_body(call("http://x", "k", "模型", messages, nullptr), false).body,
            R"({"model": "\u6a21\u578b", "messages": [{"role": "user", "content": "\u4f60\u597d \ud83d\ude00 \u00e9"}], )"
            R"("stream": false})");
}

// The header lists are compared whole, so an added, missing or reordered header fails as well.
TEST(ProxyBody, HeadersAndRefusals) {
  EXPECT_EQ(proxy_body(call("http://x", "sk-1", "m", kMessages, nullptr), false).headers,
            (std::vector<std::string>{"Authorization: Bearer sk-1", "Content-Type: application/json"}));
  EXPECT_EQ(proxy_body(call("http://x", "sk-1", "m", kMessages, nullptr), true).headers,
            (std::vector<std::string>{"Authorization: Bearer sk-1", "Content-Type: application/json",
                                      "Accept: text/event-stream"}));
  // A key with a line break would smuggle a header of its own into the request.
  EXPECT_THROW(proxy_body(call("http://x", "sk\r\nX-Evil: 1", "m", kMessages, nullptr), false), std::runtime_error);
  // A base URL or key that is not text is refused by the name of its type, from a request
  // or from stored settings alike.
  const auto refusal = [](const ModelCall& c) {
    // Returning the message lets each case check its exact wording. An exception of another type
    // is not caught here and fails the test.
    try {
      proxy_body(c, false);
    } catch (const UpstreamError& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(refusal(call(5, "k", "m", kMessages, nullptr)), "baseUrl 必须是文本，收到的是 number");
  // The base URL is checked before the key, so it has to be valid text here for the key's refusal
  // to be reached.
  EXPECT_EQ(refusal(call("http://x", Json::array(), "m", kMessages, nullptr)), "apiKey 必须是文本，收到的是 array");
  // This builds ModelCall directly to use the Scalar overload of setting_text; the null before
  // kMessages is the temperature.
  EXPECT_EQ(refusal({setting_text(Scalar("http://x")), setting_text(Scalar(true)), "m", nullptr, kMessages}),
            "apiKey 必须是文本，收到的是 boolean");
  EXPECT_EQ(refusal({setting_text(Scalar()), setting_text(Scalar()), "m", nullptr, kMessages}), "no failure");
}

// What reaches the service, as the service sees it.
TEST(ProxyBody, BytesOnTheWire) {
  fake_llm::FakeLlm llm;
  // The answer is queued before the request goes out, since open_llm blocks until response headers
  // arrive.
  llm.push(fake_llm::answer("{}"));
  Json messages = Json::array({{{"role", "system"}, {"content", "老师"}}, {{"role", "user"}, {"content", "𝑥?"}}});
  LlmRequest req = proxy_body(call(llm.base_url() + "//", "sk-test", "gpt-x", messages, 0), false);
  // The reply is a temporary, so the connection is closed at the end of this statement, after the
  // body has been read.
  open_llm(req)->read_all();

  // ASSERT rather than EXPECT, because the next line indexes the first request and must not run on
  // an empty list.
  ASSERT_EQ(llm.request_count(), 1u);
  fake_llm::Request got = llm.requests()[0];
  // The italic x is U+1D465: 0xD465 after subtracting 0x10000, split into 0x35 and 0x65, hence
  // d835 and dc65.
  const std::string body =
      R"({"model": "gpt-x", "messages": [{"role": "system", "content": "\u8001\u5e08"}, )"
      R"({"role": "user", "content": "\ud835\udc65?"}], "stream": false, "temperature": 0})";
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/v1/chat/completions");
  EXPECT_EQ(got.body, body);
  const std::string port = std::to_string(llm.port());
  EXPECT_EQ(got.headers, (fake_llm::Headers{{"Host", "127.0.0.1:" + port},
                                            {"User-Agent", std::string(APP_NAME) + "/" + APP_VERSION},
                                            {"Accept", "*/*"},
                                            {"Authorization", "Bearer sk-test"},
                                            {"Content-Type", "application/json"},
                                            {"Content-Length", std::to_string(body.size())}}));
  // The body must directly follow the blank line and end the request, so chunk framing or trailing
  // bytes would fail.
  EXPECT_TRUE(got.raw.ends_with("\r\n\r\n" + body));
}

TEST(ProxyBody, StreamedRequestAsksForEvents) {
  fake_llm::FakeLlm llm;
  llm.push(fake_llm::stream({"a"}));
  open_llm(proxy_body(call(llm.base_url(), "k", "m", kMessages, nullptr), true))->read_all();
  fake_llm::Request got = llm.requests()[0];
  EXPECT_EQ(got.body, R"({"model": "m", "messages": [{"role": "user", "content": "hi"}], "stream": true})");
  // The line breaks on both sides make this match a complete header line, not part of a longer
  // value.
  EXPECT_NE(got.raw.find("\r\nAccept: text/event-stream\r\n"), std::string::npos);
  // The request's own Accept has to replace libcurl's default, not be sent beside it.
  EXPECT_EQ(got.raw.find("*/*"), std::string::npos);
}

}  // namespace
}  // namespace tessaro::gateway
