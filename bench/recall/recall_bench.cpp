// Recall of the answering page among a tutor turn's excerpts, through the built server
// with the fake chat-completion service behind it, on a course of two real books
// (R-intro, English; lshort-zh-cn, Chinese) and the questions of questions.json, each
// with the pages that answer it (checked by hand) and the queries a good model plans
// for it (the fake answers planning requests with them):
//   - for same-language and cross-language questions, with the search planned ("always")
//     and not ("off": the learner's words alone, as before planning existed);
//   - the wait for an answer added by planning, against a fake that answers the planning
//     request after 0, 500 and 2,000 ms.
//   recall_bench [questions.json] [--refman]
// --refman adds refman.pdf (2,415 pages) to the course, as a large reference book beside
// the two.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/json_writer.h"
#include "tests/fake_llm/fake_llm.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

using namespace tessaro;
using Clock = std::chrono::steady_clock;

namespace {

const std::map<std::string, std::string> kBooks = {
    {"R-intro", "/usr/share/doc/r-doc-pdf/manual/R-intro.pdf"},
    {"lshort-zh-cn", "/usr/share/doc/texlive-doc/latex/lshort-chinese/lshort-zh-cn.pdf"},
};
constexpr const char* kRefman = "/usr/share/doc/r-doc-pdf/manual/refman.pdf";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Bench {
  fake_llm::FakeLlm llm;
  testing::ServerProcess server;
  std::string cid;
  std::map<std::string, std::string> resource_of;  // book name -> resource id
  int turns = 0;

  testing::HttpReply post(const std::string& target, const Json& body) {
    return testing::http_post_json(server.port(), target, body);
  }

  void add_book(const std::string& name, const std::string& path) {
    const auto t0 = Clock::now();
    const auto r = post("/api/courses/" + cid + "/resources",
                        Json{{"filename", name + ".pdf"}, {"data", base64_encode(read_file(path))}});
    if (r.status != 200) throw std::runtime_error("upload " + name + ": " + r.body);
    resource_of[name] = r.json()["resource_id"].get<std::string>();
    std::printf("  %-14s %6lld chunks, stored in %.1f s\n", name.c_str(), r.json()["chunks"].get<long long>(),
                std::chrono::duration<double>(Clock::now() - t0).count());
  }

  void set_mode(const std::string& mode) {
    if (post("/api/courses/" + cid + "/query-planning", Json{{"query_planning", mode}}).status != 200)
      throw std::runtime_error("setting planning");
  }

  // One turn of a new session; its recorded sources as (resource id, PDF page) pairs.
  std::vector<std::pair<std::string, long long>> turn(const std::string& question, const Json& plan) {
    llm.reset();
    llm.push_plan(fake_llm::answer(Json(write_json(Json{{"queries", plan}}))));
    llm.push(fake_llm::stream({"好"}));
    // A mark of the run keeps the plan cache from answering a repeated question.
    const auto r = post("/api/courses/" + cid + "/chat", Json{{"message", question}, {"chapter", nullptr}});
    if (r.status != 200) throw std::runtime_error("turn: " + r.body);
    const std::string head = "data: ";
    const std::string first = r.body.substr(head.size(), r.body.find('\n') - head.size());
    const std::string sid = parse_json(first)["session_id"].get<std::string>();
    const Json sources = testing::http_get(server.port(), "/api/sessions/" + sid + "/sources").json();
    std::vector<std::pair<std::string, long long>> out;
    for (const Json& m : sources["messages"])
      for (const Json& s : m["sources"])
        if (s["page"].is_number_integer()) out.emplace_back(s["resource_id"].get<std::string>(), s["page"].get<long long>());
    ++turns;
    return out;
  }
};

struct Tally {
  int hit = 0, all = 0;
  void add(bool h) {
    hit += h;
    ++all;
  }
  std::string text() const {
    char b[48];
    std::snprintf(b, sizeof b, "%2d/%-2d %5.1f%%", hit, all, all ? 100.0 * hit / all : 0.0);
    return b;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string questions_path = TESSARO_RECALL_QUESTIONS;
  bool refman = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--refman") refman = true;
    else questions_path = argv[i];
  }
  for (const auto& [name, path] : kBooks)
    if (!std::filesystem::exists(path)) {
      std::printf("recall_bench: %s is missing (Debian's r-doc-pdf and texlive-lang-chinese ship the books)\n",
                  path.c_str());
      return 0;
    }
  const Json questions = parse_json(read_file(questions_path));

  Bench b;
  const auto course = b.post("/api/courses", Json{{"name", "recall"}, {"baseUrl", b.llm.base_url()}, {"apiKey", "sk-bench"},
                                                  {"model", "fake-model"}, {"temperature", 0.2}});
  b.cid = course.json()["id"].get<std::string>();
  std::printf("course of %s books:\n", refman ? "three" : "two");
  for (const auto& [name, path] : kBooks) b.add_book(name, path);
  if (refman) b.add_book("refman", kRefman);

  // Recall: the answering page among the turn's excerpts.
  std::printf("\nrecall of an answering page among the turn's excerpts (%zu questions)\n", questions.size());
  std::printf("%-22s %-16s %-16s\n", "questions", "planning off", "planning on");
  std::map<std::string, std::map<std::string, Tally>> table;  // row -> mode -> tally
  for (const std::string mode : {"off", "always"}) {
    b.set_mode(mode);
    for (const Json& q : questions) {
      const std::string book = q["book"].get<std::string>();
      const bool cross = (book == "R-intro") != (q["lang"] == "en");
      std::set<long long> pages;
      for (const Json& p : q["pages"]) pages.insert(p.get<long long>());
      bool hit = false;
      for (const auto& [rid, page] : b.turn(q["question"].get<std::string>() + " ", q["plan"]))
        hit = hit || (rid == b.resource_of[book] && pages.count(page));
      const std::string row = book + (cross ? ", other language" : ", same language");
      table[row][mode].add(hit);
      table[cross ? "all cross-language" : "all same-language"][mode].add(hit);
    }
  }
  for (const auto& [row, modes] : table) {
    auto off = modes.find("off"), on = modes.find("always");
    std::printf("%-30s %-16s %-16s\n", row.c_str(), off == modes.end() ? "" : off->second.text().c_str(),
                on == modes.end() ? "" : on->second.text().c_str());
  }

  // Latency: the whole turn (its answer is one short piece), planning off and on.
  std::printf("\nadded wait for an answer (median of 7 turns, the fake's answer itself immediate)\n");
  const auto timed = [&](const std::string& mode, int plan_delay_ms, int n) {
    b.set_mode(mode);
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
      b.llm.reset();
      fake_llm::Reply plan = fake_llm::answer(Json(R"({"queries": ["vector"]})"));
      plan.head_delay_ms = plan_delay_ms;
      b.llm.push_plan(plan);
      b.llm.push(fake_llm::stream({"好"}));
      const std::string question = "R 里的向量是什么？" + mode + std::to_string(plan_delay_ms) + "-" + std::to_string(i);
      const auto t0 = Clock::now();
      const auto r = b.post("/api/courses/" + b.cid + "/chat", Json{{"message", question}});
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (r.status != 200) throw std::runtime_error("timed turn: " + r.body);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  };
  const double base = timed("off", 0, 7);
  std::printf("  planning off            %8.1f ms\n", base);
  for (const int d : {0, 500, 2000}) {
    const double with = timed("always", d, 7);
    std::printf("  planning, fake at %4d ms %7.1f ms  (+%.1f ms)\n", d, with, with - base);
  }
  std::printf("\n%d turns\n", b.turns);
  return 0;
}
