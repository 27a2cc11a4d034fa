// What the fake answers when nothing is scripted: plausible tutoring output shaped like
// what the tutor asks for, so that the whole program can be driven without a script.
#include <algorithm>
#include <sstream>

#include "common/utf8.h"
#include "tests/fake_llm/fake_llm.h"

namespace tessaro::fake_llm {
namespace {

// default_reply searches all message texts for this exact wording; a prompt that phrases it
// differently gets the Chinese replies.
constexpr const char* ENGLISH_DIRECTIVE = "IMPORTANT: The student is using the English interface";

// Names compare without regard to case, so "authorization" matches "Authorization"; the first
// match wins and its value is returned unchanged.
std::optional<std::string> header_of(const Request& req, const std::string& name) {
  for (const auto& [n, v] : req.headers) {
    if (n.size() == name.size() &&
        std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return v;
  }
  return std::nullopt;
}

// The "- name" lines that directly follow the first line containing `marker`.
std::vector<std::string> listed_after(const std::string& text, const std::string& marker) {
  // Stays empty when the marker is missing. The list ends at the first line without "- ": after
  // the marker's line, "- A", "- B", a blank line and "- C" give A and B only.
  std::vector<std::string> names;
  std::size_t at = text.find(marker);
  if (at == std::string::npos) return names;
  std::istringstream in(text.substr(at));
  std::string line;
  std::getline(in, line);  // the marker's own line
  while (std::getline(in, line) && line.starts_with("- ")) names.push_back(line.substr(2));
  return names;
}

std::string fenced(const Json& obj) { return "```json\n" + write_json(obj) + "\n```"; }

// The learner's question is quoted back only when there is one, so a request without a user
// message still gets a coherent answer. Each piece becomes its own chunk, sent after `delay_ms`.
Reply streamed(bool english, const std::string& asked, int delay_ms) {
  std::vector<std::string> pieces;
  if (english) {
    pieces = {"Sure, ", "let's look at this together. "};
    if (!asked.empty()) pieces.push_back("You asked: \"" + asked + "\". ");
    for (const char* p : {"According to the textbook (p.12), ", "the key idea of this chapter is ",
                          "to see the whole first, ", "then how its parts relate.", "\n\n", "**Quick check**: ",
                          "can you put it ", "in your own words?"})
      pieces.emplace_back(p);
  } else {
    pieces = {"好的，", "我们一起来看这个问题。"};
    if (!asked.empty()) pieces.push_back("你问的是「" + asked + "」。");
    for (const char* p : {"根据教材第 12 页（p.12），", "这一章的核心概念是：", "先把握整体，",
                          "再分析各部分之间的关系。", "\n\n", "**小问题**：", "你能用自己的话", "概括一下吗？"})
      pieces.emplace_back(p);
  }
  StreamOptions o;
  o.delay_ms = delay_ms;
  return stream(pieces, o);
}

// Gives each listed chapter its own predictable score: three distinct names get 85, 75 and 65. The
// overall score stays 80 whatever the chapters get, and a prompt without the list yields an empty
// chapter_scores object.
Json grading(bool english, const std::string& prompt) {
  Json scores = Json::object();
  int s = 85;
  for (const auto& ch : listed_after(prompt, "【章节说明】")) {
    // A repeated name keeps its first score but still uses up a step: A, A, B gives A 85 and B 65.
    if (!scores.contains(ch)) scores[ch] = s;
    // The floor is reached at the tenth name, after 5 for the ninth.
    s = std::max(0, s - 10);
  }
  Json out = {{"score", 80}};
  out["feedback"] = english ? "Good work: you captured the core idea (p.12). Missing: a concrete example. "
                              "Tip: reread the chapter summary on p.12."
                            : "优点：抓住了核心概念（p.12）。不足：缺少具体例子，正确要点见 p.12。建议：回到教材第 12 页再读一遍小结。";
  out["chapter_scores"] = scores;
  return out;
}

// Only the first listed chapter is used, both in the question and in `chapters`. Without a list
// the question speaks of the course as a whole and `chapters` is an empty array.
Json practice(bool english, const std::string& prompt) {
  std::vector<std::string> chapters = listed_after(prompt, "本课程的真实章节列表如下：");
  std::string topic = chapters.empty() ? (english ? "this course" : "本课程") : chapters.front();
  Json out;
  out["question"] = english ? "Using the textbook (p.12), explain the core idea of \"" + topic + "\" and give an example."
                            : "请结合教材（p.12）解释「" + topic + "」的核心概念，并举一个例子说明。";
  out["chapters"] = chapters.empty() ? Json::array() : Json::array({chapters.front()});
  return out;
}

}  // namespace

Reply default_reply(const Request& req, const Options& options) {
  // Tested before the body is parsed, so a wrong key gets 401 even with malformed JSON. A missing
  // header is a nullopt, which never equals the expected string and is refused too.
  if (!options.api_key.empty() && header_of(req, "Authorization") != "Bearer " + options.api_key) {
    return body(401, R"({"error":{"message":"Incorrect API key provided.","type":"invalid_request_error",)"
                     R"("code":"invalid_api_key"}})");
  }
  Json request;
  try {
    request = req.json();
  } catch (const std::exception& e) {
    return body(400, write_json(Json{{"error", {{"message", std::string("invalid JSON body: ") + e.what()}}}}));
  }
  // `everything` joins the texts of all roles for the keyword searches below, while `asked` is
  // overwritten by each user message and so ends up with the last one.
  std::string everything, asked;
  if (request.is_object() && request.contains("messages") && request["messages"].is_array()) {
    for (const auto& m : request["messages"]) {
      // Messages whose content is not a string are skipped rather than refused.
      if (!m.is_object() || !m.contains("content") || !m["content"].is_string()) continue;
      const std::string& text = m["content"].get_ref<const std::string&>();
      everything += text + "\n";
      if (m.contains("role") && m["role"] == "user") asked = std::string(cp_prefix(text, 40));
    }
  }
  // Line breaks become blanks so that the quoted question stays on one line.
  std::replace(asked.begin(), asked.end(), '\n', ' ');
  bool english = everything.find(ENGLISH_DIRECTIVE) != std::string::npos;
  // Decided before the keyword checks, so a streamed request gets tutoring prose even when its
  // prompt speaks of grading. Only a JSON true counts; "true" as a string does not.
  if (request.is_object() && request.contains("stream") && request["stream"] == true) return streamed(english, asked, options.default_delay_ms);

  // Grading is tested first: a prompt containing both "批改" and "练习题" gets a grading, not a new
  // question.
  if (everything.find("批改") != std::string::npos || everything.find("【学生作答】") != std::string::npos)
    return answer(fenced(grading(english, everything)));
  if (everything.find("出题") != std::string::npos || everything.find("练习题") != std::string::npos)
    return answer(fenced(practice(english, everything)));
  return answer(fenced({{"answer", english ? "This is the fake model's answer (p.12)." : "这是模拟模型的回答（p.12）。"}}));
}

}  // namespace tessaro::fake_llm
