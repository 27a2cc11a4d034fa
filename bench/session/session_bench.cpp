// What a long session, a restart and big books cost, through the built server with the
// fake model service behind it; with TESSARO_BEFORE_BINARY (a server built from an older
// commit, e.g. from `git archive` of it into /tmp) that server is run beside this one on
// the same data and printed in a column of its own:
//   - a turn of a session of 10, 200 and 10,000 messages (the last two past the history
//     budget, so that the model gets as much of either): from sending POST
//     /api/courses/{cid}/chat until the model service has the request (the server's own
//     work: history, retrieval, prompt), and until the answer has ended and been stored;
//   - opening those sessions in the page, request by request, time and bytes: the
//     newest page of messages and the window note (a server without the paged route:
//     the session detail, its sources and its stop marks instead of the page);
//   - the first turn after a restart on a course of 10,000 chunks, sent as soon as the
//     server answers, against the second turn;
//   - the server's resident memory after ingesting refman.pdf and lshort-zh-cn.pdf
//     (Debian's r-doc-pdf and texlive-doc), after exporting and importing that course,
//     and after a restart on the same data, against a fresh start.
// Figures are medians over the rounds.
//
//   session_bench [rounds [parts]]    rounds: default 15; parts: any of
//                                     sessions,restart,memory (default all)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/session/session_fixture.h"
#include "bench/support/server_probe.h"
#include "common/base64.h"
#include "common/json_writer.h"
#include "tests/fake_llm/fake_llm.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace tessaro::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLongMessages = 10000;
constexpr std::size_t kRestartChunks = 10000;
const char* const kPdfs[] = {"/usr/share/doc/r-doc-pdf/manual/refman.pdf",
                             "/usr/share/doc/texlive-doc/latex/lshort-chinese/lshort-zh-cn.pdf"};

double ms_since(Clock::time_point t0) { return seconds_since(t0) * 1e3; }

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Binary {
  std::string label;
  fs::path path;
};

// Figures by row, in the order first set, then by binary label.
struct Table {
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> rows;
  std::map<std::string, std::string>& operator[](const std::string& row) {
    for (auto& r : rows)
      if (r.first == row) return r.second;
    return rows.emplace_back(row, std::map<std::string, std::string>{}).second;
  }
};

std::string fmt(const char* f, double v) {
  char out[64];
  std::snprintf(out, sizeof out, f, v);
  return out;
}

void print_table(const char* title, const Table& t, const std::vector<Binary>& binaries) {
  std::printf("\n%s\n", title);
  std::printf("  %-52s", "");
  for (const Binary& b : binaries) std::printf(" %14s", b.label.c_str());
  std::printf("\n");
  for (const auto& [row, cells] : t.rows) {
    std::printf("  %-52s", row.c_str());
    for (const Binary& b : binaries) {
      const auto it = cells.find(b.label);
      std::printf(" %14s", it == cells.end() ? "-" : it->second.c_str());
    }
    std::printf("\n");
  }
}

fs::path copy_of(const fs::path& fixture_dir) {
  const fs::path dir = testing::make_temp_dir("tessaro-session-bench-run");
  fs::copy_file(fixture_dir / "tutor.db", dir / "tutor.db");
  return dir;
}

testing::ServerOptions options_for(const Binary& b, const fs::path& dir, bool wait_ready = true) {
  testing::ServerOptions o;
  o.binary = b.path;
  o.data_dir = dir;
  o.wait_ready = wait_ready;
  return o;
}

struct TurnTime {
  double to_model_ms = 0, whole_ms = 0;
};

// One turn of `sid` ("" starts a session): the server's work until the model service
// has the request, and the whole turn to the end of its answer.
TurnTime turn(int port, fake_llm::FakeLlm& llm, const std::string& cid, const std::string& sid) {
  Json body{{"message", "ka lo ver 学习方法"}, {"teaching_mode", "qa"}};
  if (!sid.empty()) body["session_id"] = sid;
  const std::string text = body.dump();
  const std::size_t index = llm.request_count();
  TurnTime t;
  const Clock::time_point t0 = Clock::now();
  std::thread sender([&] { post_slow(port, "/api/courses/" + cid + "/chat", text); });
  t.to_model_ms = llm.wait_request(index, 120) ? ms_since(t0) : -1;
  sender.join();
  t.whole_ms = ms_since(t0);
  return t;
}

// The requests the page makes to open a session, each timed: {path -> (ms, bytes)}.
std::vector<std::pair<std::string, testing::HttpReply>> open_session(int port, const std::string& sid,
                                                                     bool paged, std::vector<double>& ms) {
  const std::string base = "/api/sessions/" + sid;
  const std::vector<std::string> paths =
      paged ? std::vector<std::string>{base + "/page?limit=200", base + "/window"}
            : std::vector<std::string>{base, base + "/window", base + "/sources", base + "/stopped"};
  std::vector<std::pair<std::string, testing::HttpReply>> out;
  ms.clear();
  for (const std::string& p : paths) {
    const Clock::time_point t0 = Clock::now();
    out.emplace_back(p.substr(base.size()), get_slow(port, p));
    ms.push_back(ms_since(t0));
  }
  return out;
}

void long_sessions(const std::vector<Binary>& binaries, int rounds, Table& turns, Table& pages) {
  fake_llm::FakeLlm llm;
  const SessionFixture f = write_fixture(llm.base_url(), 1000, kLongMessages);
  const std::pair<const char*, std::string> sessions[] = {
      {"10 messages", f.short_session}, {"200 messages", f.medium_session}, {"10,000 messages", f.long_session}};
  for (const Binary& b : binaries) {
    const fs::path dir = copy_of(f.dir);
    {
      testing::ServerProcess server(options_for(b, dir));
      const int port = server.port();
      wait_idle(server.pid());
      turn(port, llm, f.course_id, "");  // the process's first turn pays for what every later one shares
      const bool paged = testing::http_get(port, "/api/sessions/" + f.short_session + "/page").status == 200;
      for (const auto& [name, sid] : sessions) {
        std::vector<double> to_model, whole, total;
        std::map<std::string, std::vector<double>> each;
        std::map<std::string, std::size_t> bytes;
        for (int r = 0; r < rounds; ++r) {
          std::vector<double> ms;
          const auto replies = open_session(port, sid, paged, ms);
          double sum = 0;
          for (std::size_t i = 0; i < replies.size(); ++i) {
            each[replies[i].first].push_back(ms[i]);
            bytes[replies[i].first] = replies[i].second.body.size();
            sum += ms[i];
          }
          total.push_back(sum);
          const TurnTime t = turn(port, llm, f.course_id, sid);
          to_model.push_back(t.to_model_ms);
          whole.push_back(t.whole_ms);
        }
        const std::string n = name;
        turns["turn, " + n + ": to the model (ms)"][b.label] = fmt("%.2f", median(to_model));
        turns["turn, " + n + ": whole (ms)"][b.label] = fmt("%.2f", median(whole));
        pages["open, " + n + ": all requests (ms)"][b.label] = fmt("%.2f", median(total));
        for (const auto& [path, v] : each) {
          const std::string shown = path.empty() ? "(detail)" : path;
          pages["open, " + n + ": " + shown + " (ms)"][b.label] = fmt("%.2f", median(v));
          pages["open, " + n + ": " + shown + " (KiB)"][b.label] = fmt("%.1f", bytes[path] / 1024.0);
        }
      }
    }
    fs::remove_all(dir);
  }
  fs::remove_all(f.dir);
}

void restarts(const std::vector<Binary>& binaries, int rounds, Table& t) {
  fake_llm::FakeLlm llm;
  const SessionFixture f = write_fixture(llm.base_url(), kRestartChunks, 0);
  for (const Binary& b : binaries) {
    std::vector<double> first, second, ready, idle;
    for (int r = 0; r < 2 * rounds; ++r) {
      const bool at_once = r % 2 == 0;
      const fs::path dir = copy_of(f.dir);
      {
        const Clock::time_point t0 = Clock::now();
        testing::ServerProcess server(options_for(b, dir, false));
        const int port = server.port();
        for (;;) {
          try {
            if (testing::http_get(port, "/api/version").status == 200) break;
          } catch (const std::exception&) {
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (at_once) {
          ready.push_back(ms_since(t0));
          first.push_back(turn(port, llm, f.course_id, "").to_model_ms);
          second.push_back(turn(port, llm, f.course_id, "").to_model_ms);
        } else {
          wait_idle(server.pid());
          idle.push_back(turn(port, llm, f.course_id, "").to_model_ms);
        }
      }
      fs::remove_all(dir);
    }
    t["start until the server answers (ms)"][b.label] = fmt("%.1f", median(ready));
    t["first turn, sent at once: to the model (ms)"][b.label] = fmt("%.1f", median(first));
    t["second turn: to the model (ms)"][b.label] = fmt("%.1f", median(second));
    t["first turn, sent once the server is idle (ms)"][b.label] = fmt("%.1f", median(idle));
  }
  fs::remove_all(f.dir);
}

std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double rss_mib(const testing::ServerProcess& s) {
  wait_idle(s.pid());
  return static_cast<double>(proc_status_kib(s.pid(), "VmRSS:")) / 1024.0;
}

void memory(const std::vector<Binary>& binaries, Table& t) {
  std::vector<std::pair<std::string, std::string>> books;
  for (const char* p : kPdfs) {
    const auto bytes = read_file(p);
    if (!bytes) {
      std::printf("\nmemory: %s is missing, skipped\n", p);
      return;
    }
    books.emplace_back(fs::path(p).filename().string(), base64_encode(*bytes));
  }
  for (const Binary& b : binaries) {
    const fs::path dir = testing::make_temp_dir("tessaro-session-bench-rss");
    {
      testing::ServerProcess server(options_for(b, dir));
      const int port = server.port();
      t["fresh start (MiB)"][b.label] = fmt("%.1f", rss_mib(server));
      const std::string cid = post_slow(port, "/api/courses", R"({"name": "books"})").json()["id"];
      for (const auto& [name, data] : books) {
        const Json body{{"filename", name}, {"data", data}};
        const auto r = post_slow(port, "/api/courses/" + cid + "/resources?ocr=0", body.dump());
        if (r.status != 200) std::printf("upload of %s: %d %s\n", name.c_str(), r.status, r.body.c_str());
      }
      t["after ingesting both books (MiB)"][b.label] = fmt("%.1f", rss_mib(server));
      const testing::HttpReply bundle = get_slow(port, "/api/courses/" + cid + "/export");
      const Json body{{"data", base64_encode(bundle.body)}};
      const auto imported = post_slow(port, "/api/courses/import", body.dump());
      if (imported.status != 200) std::printf("import: %d %s\n", imported.status, imported.body.c_str());
      t["after exporting and importing the course (MiB)"][b.label] = fmt("%.1f", rss_mib(server));
    }
    {
      testing::ServerProcess server(options_for(b, dir));
      t["restart on the same data, warmed (MiB)"][b.label] = fmt("%.1f", rss_mib(server));
    }
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace tessaro::bench

int main(int argc, char** argv) {
  using namespace tessaro::bench;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::vector<Binary> binaries;
  if (const char* before = std::getenv("TESSARO_BEFORE_BINARY"); before && *before)
    binaries.push_back({"before", before});
  binaries.push_back({"this build", tessaro::testing::server_binary()});

  const std::string only = argc > 2 ? argv[2] : "sessions,restart,memory";
  const auto wanted = [&](const char* part) { return only.find(part) != std::string::npos; };
  Table turns, pages, restart, rss;
  if (wanted("sessions")) long_sessions(binaries, rounds, turns, pages);
  if (wanted("restart")) restarts(binaries, rounds, restart);
  if (wanted("memory")) memory(binaries, rss);
  print_table("Turns (a course of 1,000 chunks, planning off, budget 24,000 characters):", turns, binaries);
  print_table("Opening a session in the page:", pages, binaries);
  print_table("Restart, a course of 10,000 chunks:", restart, binaries);
  print_table("Resident memory:", rss, binaries);
  return 0;
}
