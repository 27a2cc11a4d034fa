/*
 * Asks a server a fixed series of requests and keeps each normalised answer under its method and
 * target, then finds the first place where two such series part. The series depends only on the
 * plan, so two servers given the same plan are asked the same things in the same order, and
 * first_difference can pair answers by position. A difference is reported as a short window of
 * text from both sides.
 */
#include "bench/year/same_answers.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "bench/year/timing.h"
#include "bench/year/year_ops.h"
#include "tests/golden/normalise.h"

namespace tessaro::bench::year {
namespace {

constexpr std::size_t kSessionSampleStep = 50;
constexpr std::size_t kContext = 80;

// True for a byte of the form 10xxxxxx, which in UTF-8 is never the first byte of a character. The
// end of the text counts as a boundary, which stops the forward loop in around.
bool continuation(const std::string& text, std::size_t i) {
  return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
}

// A window of `text` around `at`, whole UTF-8 characters, line breaks shown.
std::string around(const std::string& text, std::size_t at) {
  // Both ends are clamped to the text, then moved outwards off continuation bytes. For at = 200 in
  // 1,000 bytes the window is 120 to 280, a little wider if either end falls inside a character.
  std::size_t from = at > kContext ? at - kContext : 0, to = std::min(text.size(), at + kContext);
  while (continuation(text, from)) --from;
  while (continuation(text, to)) ++to;
  std::string out = text.substr(from, to - from);
  for (std::size_t p = 0; (p = out.find('\n', p)) != std::string::npos;) out.replace(p, 1, "\\n");
  return out;
}

}  // namespace

Answers collect_answers(int port, fake_llm::FakeLlm& llm, const YearPlan& plan) {
  golden::Normaliser norm(port, llm.port());
  Answers out;
  auto ask = [&](const std::string& method, const std::string& target, const std::string& body = "") {
    const std::string key = method + " " + target;
    // Uses request, not request_ok, so an error status is recorded and compared like any other
    // answer; the ids that name nothing rely on this.
    out.emplace_back(key, norm.message(request(port, method, target, body).raw));
  };
  ask("GET", "/api/courses");
  ask("GET", "/api/stats");
  ask("GET", "/api/model-configs");
  ask("GET", "/api/sessions");
  for (const Course& c : plan.courses) {
    const std::string course = "/api/courses/" + c.id;
    for (const char* tail : {"", "/stats", "/chapters", "/practice", "/export"}) ask("GET", course + tail);
    ask("GET", "/api/sessions?course_id=" + c.id);
  }
  std::vector<const Session*> sample;
  // With 2,000 sessions this takes 40: indexes 0, 50, 100 and so on to 1950. The two sessions
  // added below may repeat one of them, which only asks for it twice.
  for (std::size_t i = 0; i < plan.sessions.size(); i += kSessionSampleStep) sample.push_back(&plan.sessions[i]);
  sample.push_back(&twenty_message_session(plan));
  sample.push_back(&longest_session(plan));
  for (const Session* s : sample)
    for (const char* tail : {"", "/messages", "/export"}) ask("GET", "/api/sessions/" + s->id + tail);
  const std::string nothing = fixed_id('e', 1);
  for (const std::string& target : {"/api/courses/" + nothing, "/api/courses/" + nothing + "/stats",
                                    "/api/courses/" + nothing + "/practice", "/api/sessions/" + nothing})
    ask("GET", target);

  for (const Course& c : plan.courses) ask("POST", "/api/courses/" + c.id + "/review/gen", R"({"lang": "zh"})");
  ask("POST", "/api/courses/" + plan.courses.front().id + "/chat", turn_body(longest_session(plan)));
  return out;
}

void write_answers(const Answers& answers, const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& [key, answer] : answers) out << "=== " << key << "\n" << answer;
  // A failed open also ends here: it leaves the stream in a failed state and the writes above do
  // nothing.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::string> first_difference(const Answers& before, const Answers& after) {
  const std::size_t n = std::min(before.size(), after.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [key, b] = before[i];
    const std::string& a = after[i].second;
    // Checked before the texts, since answers to different requests cannot be compared.
    if (key != after[i].first) return "the requests differ: " + key + " and " + after[i].first;
    if (a == b) continue;
    // mismatch stops at the end of the shorter text, so "abc" against "abcd" gives 3, a position
    // around accepts.
    const std::size_t at = static_cast<std::size_t>(std::mismatch(b.begin(), b.end(), a.begin(), a.end()).first - b.begin());
    return key + ", at byte " + std::to_string(at) + ":\n  before: " + around(b, at) + "\n  after:  " + around(a, at);
  }
  if (before.size() != after.size()) return "the numbers of answers differ";
  return std::nullopt;
}

}  // namespace tessaro::bench::year
