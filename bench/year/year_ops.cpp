/*
 * Turns the plan into a fixed set of timed requests and runs them against servers of one binary.
 * year_ops builds the closures once; they hold their own copies of paths and bodies, but the model
 * requests keep a reference to the FakeLlm, which must outlive them. run_round starts the servers,
 * hands each closure the port and files the timed results in Samples under the operation's name.
 * Its loop order matters: launches first, then an untimed pass, then reads, then writes.
 */
#include "bench/year/year_ops.h"

#include "bench/retrieval/synthetic_course.h"
#include "common/base64.h"
#include "common/json_writer.h"

namespace tessaro::bench::year {
namespace {

// Size before encoding: base64 makes 133,336 characters of these 100,000, so the request body is
// about a third larger.
constexpr std::size_t kBookChars = 100'000;
const char* const kStart = "start until answering";

Op get(std::string name, std::string target) {
  return {std::move(name), [target](int port) { return time_request(port, "GET", target); }};
}

// A tutor turn continuing session `s`, timed until the model is asked.
Op turn(std::string name, fake_llm::FakeLlm& llm, const YearPlan& plan, const Session& s) {
  // at() throws for a course index outside the plan. Path and body are built here, before the
  // clock starts, so a run does not time the JSON writing.
  const std::string target = "/api/courses/" + plan.courses.at(static_cast<std::size_t>(s.course)).id + "/chat";
  return {std::move(name), [&llm, target, body = turn_body(s)](int port) {
            return time_to_model(port, llm, target, body);
          }};
}

// A learner's notes: headed sections of prose.
std::string markdown_book(std::size_t chars) {
  // The fixed seed gives every binary and every run the same book, so upload times can be
  // compared.
  ProseGenerator gen(17);
  std::string md = "# Notes\n\n";
  // Whole sections are added until the size is reached or passed; the resize below then cuts the
  // last one short to hit the size exactly.
  for (int section = 1; md.size() < chars; ++section)
    md += "## " + std::to_string(section) + " " + gen.english_query(3) + "\n\n" + gen.english(1'800) + "\n\n";
  md.resize(chars);
  return md;
}

}  // namespace

std::string turn_body(const Session& s) {
  return write_json(Json{{"message", "Could you explain how the main idea of this chapter connects to the last one?"},
                         {"session_id", s.id},
                         {"chapter", s.chapter},
                         {"phase", s.phase},
                         {"teaching_mode", s.teaching_mode},
                         {"lang", "zh"}});
}

// The plan is needed only during this call, since the closures copy what they use from it. It must
// hold a second course with sessions and a 20-message session in the first course, or the lookups
// throw.
YearOps year_ops(const YearPlan& plan, fake_llm::FakeLlm& llm) {
  const std::string cid = plan.courses.front().id;
  const std::string course = "/api/courses/" + cid;
  const Session& twenty = twenty_message_session(plan);
  const Session& longest = longest_session(plan);
  const std::string long_count = std::to_string(longest.messages) + " messages";
  YearOps ops;
  ops.reads = {
      get("course list", "/api/courses"),
      get("global statistics", "/api/stats"),
      get("course statistics", course + "/stats"),
      get("course detail", course),
      get("session list", "/api/sessions"),
      get("session detail, 20 messages", "/api/sessions/" + twenty.id),
      get("session detail, " + long_count, "/api/sessions/" + longest.id),
      get("session export, " + long_count, "/api/sessions/" + longest.id + "/export"),
      get("course export", course + "/export"),
      get("practice list", course + "/practice"),
  };
  ops.review = {"review generation, before the model", [&llm, course](int port) {
                  return time_to_model(port, llm, course + "/review/gen", R"({"lang": "zh"})");
                }};
  ops.turn = turn("tutor turn, before the model (" + long_count + ")", llm, plan, longest);
  ops.first_turn = turn("first turn after launch, before the model", llm, plan, longest_session(plan, 1));
  // Encoded once and captured, so neither the prose nor the base64 work counts towards the
  // upload's time.
  const std::string upload =
      write_json(Json{{"filename", "notes.md"}, {"data", base64_encode(markdown_book(kBookChars))}});
  ops.add_book = {"adding a book (100 KB Markdown)", [course, upload](int port) {
                    return time_request(port, "POST", course + "/resources", upload);
                  }};
  return ops;
}

void run_round(const Binary& binary, const std::filesystem::path& base, const YearPlan& plan, const YearOps& ops,
               const RoundSize& size, Scratch& scratch, Samples& samples) {
  // With 2 launches, the first server gives a start and a first turn and is destroyed by the
  // continue; the second goes on to the full pass. The last launch leaves through the return, so a
  // count below 1 still runs one server.
  for (int launch = 1;; ++launch) {
    YearServer server(binary, base, scratch);
    const int port = server.port();
    // Names the step under way, for the error message below; it has to be updated before each step
    // runs.
    std::string doing = ops.first_turn.name;
    try {
      samples.add(kStart, server.ready_s() * 1000);
      samples.add(ops.first_turn.name, ops.first_turn.run(port));
      if (launch < size.launches) continue;

      doing = "the untimed pass";
      // The times are dropped: this pass takes the cost of first use, so that it does not land in
      // the first timed rep.
      for (const Op& op : ops.reads) op.run(port);
      for (const Course& c : plan.courses)
        request_ok(port, "POST", "/api/courses/" + c.id + "/review/gen", R"({"lang": "zh"})");
      // Reps are the outer loop, so a slow spell of the machine is spread over the reads instead
      // of falling on one. Ten reps of the ten reads give 100 samples.
      for (int rep = 0; rep < size.reps; ++rep)
        for (const Op& op : ops.reads) {
          doing = op.name;
          samples.add(op.name, op.run(port));
        }
      // Writes last, so every read saw the same database.
      for (const Op* op : {&ops.review, &ops.turn, &ops.add_book}) {
        // Each write finishes its reps before the next begins, and the upload comes last, so
        // review and turn are timed before a book is added.
        doing = op->name;
        for (int rep = 0; rep < size.reps; ++rep) samples.add(op->name, op->run(port));
      }
    } catch (const std::exception& e) {
      // The server is declared outside the try block, so it still exists here and its standard
      // error can be quoted.
      throw std::runtime_error("the " + binary.label + " server failed at " + doing + ": " + e.what() +
                               server.stderr_note());
    }
    return;
  }
}

}  // namespace tessaro::bench::year
