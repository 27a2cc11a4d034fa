// A learner's year in one database (5 courses of 6 books, 43,355 chunks; 2,000 sessions
// of 40,000 messages; 5,000 practice attempts; about 130 MB), written straight into a
// stopped server's tutor.db, and the endpoints that grow with it timed through the
// built server, the fake chat-completion service behind it: p50 and p99 of the reads,
// of the review and the tutor turn up to the moment the model is asked, of the first
// turn after a launch and of adding a book.
//
// With an older binary beside the current one both run in the same sitting, in
// alternate rounds (before, after; after, before; ...), each binary on copies of a base
// it has migrated itself, and the answers of every read endpoint are compared first:
// "answers identical", or the first difference and exit status 1.
//
//   year_bench [REPS] [ROUNDS] [LAUNCHES]      (defaults 10, 3, 2)
//   TESSARO_SERVER_BINARY   the server measured, "after" (default: this build's)
//   TESSARO_BEFORE_BINARY   an older server, "before" (optional)
//   TESSARO_YEAR_DB_DIR     where the year database is kept between runs
//
// An older server is built from its commit in a throwaway worktree, for example the one
// before the secondary indexes:
//   git worktree add --detach /tmp/before-src e9f878c^
//   cmake -S /tmp/before-src -B /tmp/before-build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
//   cmake --build /tmp/before-build -j6 --target tessaro-server
//   TESSARO_BEFORE_BINARY=/tmp/before-build/server/tessaro-server build/bench/year/year_bench
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/server_probe.h"
#include "bench/year/same_answers.h"
#include "bench/year/year_db.h"
#include "bench/year/year_ops.h"
#include "bench/year/year_server.h"

using namespace tessaro::bench;
using namespace tessaro::bench::year;

namespace {

int arg_or(int argc, char** argv, int i, int otherwise) {
  return argc > i ? std::max(1, std::atoi(argv[i])) : otherwise;
}

Binary binary(const char* label, const std::filesystem::path& path) {
  if (!std::filesystem::is_regular_file(path))
    throw std::runtime_error(std::string("the ") + label + " server binary " + path.string() + " is not there");
  return {label, path};
}

void print_table(const std::vector<Binary>& binaries, const std::map<std::string, Samples>& samples) {
  const Samples& last = samples.at(binaries.back().label);
  std::printf("\n%-48s", "operation (ms)");
  for (const Binary& b : binaries) std::printf(" %10s %10s", (b.label + " p50").c_str(), (b.label + " p99").c_str());
  std::printf(" %4s\n", "n");
  for (const std::string& op : last.order()) {
    std::printf("%-48s", op.c_str());
    for (const Binary& b : binaries) {
      const auto& ms = samples.at(b.label).of(op);
      std::printf(" %10.1f %10.1f", percentile(ms, 50), percentile(ms, 99));
    }
    std::printf(" %4zu\n", last.of(op).size());
  }
}

// Every read endpoint's answers from a fresh copy for each binary; prints the verdict
// and gives the first difference, if any.
std::optional<std::string> compare_answers(const std::vector<Binary>& binaries,
                                           const std::map<std::string, std::filesystem::path>& base,
                                           tessaro::fake_llm::FakeLlm& llm, const YearPlan& plan, Scratch& scratch) {
  std::vector<Answers> answers;
  for (const Binary& b : binaries) {
    YearServer server(b, base.at(b.label), scratch);
    try {
      answers.push_back(collect_answers(server.port(), llm, plan));
    } catch (const std::exception& e) {
      throw std::runtime_error("the " + b.label + " server failed while answers were read: " + e.what() +
                               server.stderr_note());
    }
  }
  std::optional<std::string> difference = first_difference(answers[0], answers[1]);
  if (difference) {  // both sets kept for a diff
    const std::filesystem::path dir = tessaro::testing::make_temp_dir("tessaro-year-answers");
    for (std::size_t i = 0; i < binaries.size(); ++i) write_answers(answers[i], dir / (binaries[i].label + ".txt"));
    *difference += "\n  every answer of each: " + (dir / "before.txt").string() + " and after.txt beside it";
  }
  std::printf("%s (%zu requests)\n", difference ? ("answers differ: " + *difference).c_str() : "answers identical",
              answers[0].size());
  std::fflush(stdout);
  return difference;
}

// `rounds` rounds, the binaries' order turned round each time, so a drift in the
// machine's load falls on both alike.
std::map<std::string, Samples> time_rounds(const std::vector<Binary>& binaries,
                                           const std::map<std::string, std::filesystem::path>& base,
                                           tessaro::fake_llm::FakeLlm& llm, const YearPlan& plan,
                                           const RoundSize& size, int rounds, Scratch& scratch) {
  const YearOps ops = year_ops(plan, llm);
  std::map<std::string, Samples> samples;
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < binaries.size(); ++i) {
      const Binary& b = binaries[r % 2 == 0 ? i : binaries.size() - 1 - i];
      std::printf("round %d/%d: %s\n", r + 1, rounds, b.label.c_str());
      std::fflush(stdout);
      run_round(b, base.at(b.label), plan, ops, size, scratch, samples[b.label]);
      llm.reset();  // the recorded model requests of a round are not needed again
    }
  }
  return samples;
}

int run(int argc, char** argv) {
  const auto t0 = std::chrono::steady_clock::now();
  RoundSize size;
  size.reps = arg_or(argc, argv, 1, 10);
  const int rounds = arg_or(argc, argv, 2, 3);
  size.launches = arg_or(argc, argv, 3, 2);

  std::vector<Binary> binaries;
  if (const char* b = std::getenv("TESSARO_BEFORE_BINARY"); b && *b) binaries.push_back(binary("before", b));
  binaries.push_back(binary("after", tessaro::testing::server_binary()));
  for (const Binary& b : binaries) std::printf("%-6s %s\n", b.label.c_str(), b.path.c_str());

  const YearPlan plan = plan_year();
  tessaro::fake_llm::FakeLlm llm;
  // The oldest binary makes the tables, so the newer one meets them as an upgrade would.
  Scratch scratch;
  const std::filesystem::path year_db = year_database(binaries.front(), plan, scratch);
  std::map<std::string, std::filesystem::path> base;
  for (const Binary& b : binaries) {
    double first_start = 0;
    base[b.label] = prepare_base(b, year_db, llm.base_url(), scratch, first_start);
    std::printf("%-6s first start on the year database (its migrations): %.2f s\n", b.label.c_str(), first_start);
  }
  std::printf("year database %s: %.1f MB\n", year_db.c_str(),
              static_cast<double>(std::filesystem::file_size(year_db)) / 1e6);
  for (const TableCount& t : table_counts(base[binaries.front().label]))
    std::printf("  %-14s %8lld rows\n", t.table.c_str(), static_cast<long long>(t.rows));
  std::fflush(stdout);

  std::optional<std::string> difference;
  if (binaries.size() == 2) difference = compare_answers(binaries, base, llm, plan, scratch);
  const std::map<std::string, Samples> samples = time_rounds(binaries, base, llm, plan, size, rounds, scratch);
  print_table(binaries, samples);
  std::printf("\nwhole run: %.0f s (reps %d, rounds %d, launches %d)\n", seconds_since(t0), size.reps, rounds,
              size.launches);
  if (binaries.size() == 2) std::printf("%s\n", difference ? "answers differ (see above)" : "answers identical");
  return difference ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // output cut short (| head) still lets the run clear its scratch folder
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "year_bench: %s\n", e.what());
    return 2;
  }
}
