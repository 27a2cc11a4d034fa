#pragma once
// What is timed on the year database, and one round of it for one binary.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/year/timing.h"
#include "bench/year/year_plan.h"
#include "bench/year/year_server.h"

namespace tessaro::bench::year {

// One timed operation: its row in the table and what it does to a server at a port,
// giving milliseconds.
struct Op {
  std::string name;
  std::function<double(int port)> run;
};

// A tutor turn's body continuing session `s` with its own chapter, phase and mode.
std::string turn_body(const Session& s);

struct YearOps {
  std::vector<Op> reads;  // change nothing: taken in turn, rep after rep
  Op review, turn, add_book;
  Op first_turn;  // in the second course's long session, so the first course's reads see it as stored
};
// The operations on the first course: its long session for the tutor turn, a
// Markdown book of about 100 KB for the upload.
YearOps year_ops(const YearPlan& plan, fake_llm::FakeLlm& llm);

struct RoundSize {
  int reps = 10;      // of each operation, on one server
  int launches = 2;   // server starts, each timed with its first turn
};

// `launches` servers of `binary` on fresh copies of `base`, each timed to its first
// answer and its first tutor turn; on the last, one untimed pass (every course's
// index built), then `reps` of the reads, then of the review, the turn and the upload.
void run_round(const Binary& binary, const std::filesystem::path& base, const YearPlan& plan, const YearOps& ops,
               const RoundSize& size, Scratch& scratch, Samples& samples);

}  // namespace tessaro::bench::year
