// The review queue at scale: one course with 100,000 cards (2,000 overdue or due today,
// the rest spread over the next three years, one in twenty suspended), written into a
// stopped server's database, then timed through HTTP on the restarted server:
//   GET /api/courses/{id}/review/due?limit=50
//   GET /api/courses/{id}/review/forecast
//   GET /api/review/today
//   GET /api/courses/{id}/review/stats (reads every card: recall per chapter)
// Goal: p50 under 20 ms for the first two. The same requests are then timed with the
// due index dropped, to show what it serves.
//
//   build/bench/review/review_bench [rounds]        (default 200)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "bench/year/sqlite_file.h"
#include "bench/year/timing.h"
#include "common/json_writer.h"
#include "tests/support/local_day.h"
#include "tests/support/server_process.h"

namespace {

using namespace tessaro;
using bench::year::Insert;
using bench::year::percentile;
using bench::year::Samples;
using bench::year::SqliteFile;
using bench::year::time_request;
using testing::local_day;

constexpr int kCards = 100000;
constexpr int kDueNow = 2000;

// The cards, straight into tutor.db: what 100,000 graded answers would have left.
void write_cards(const std::filesystem::path& db_file, const std::string& course_id) {
  SqliteFile db(db_file);
  db.exec("BEGIN");
  Insert card(db,
              "INSERT INTO review_cards (id, course_id, question, chapters, last_score, last_feedback, stability, "
              "difficulty, last_review, due, reps, lapses, suspended, last_rating, created_at) "
              "VALUES (?, ?, ?, ?, 80, '好', ?, 5.0, ?, ?, 3, 0, ?, 3, '2026-01-01 00:00:00')");
  for (int i = 0; i < kCards; ++i) {
    const int due_in = i < kDueNow ? -(i % 30) : 1 + (i * 7919) % 1095;
    const std::string id = "card" + std::to_string(i), question = "第 " + std::to_string(i) + " 题：解释一个概念";
    const std::string chapter = "第" + std::to_string(i % 12 + 1) + "章", last = local_day(due_in - 10);
    const std::string due = local_day(due_in), stability = std::to_string(10 + i % 50);
    card.row({std::string_view(id), std::string_view(course_id), std::string_view(question), std::string_view(chapter),
              std::string_view(stability), std::string_view(last), std::string_view(due),
              static_cast<std::int64_t>(i % 20 == 0)});
  }
  db.exec("COMMIT");
}

void time_all(int port, const std::string& cid, int rounds, const std::string& label) {
  const std::pair<std::string, std::string> ops[] = {
      {"due list (limit 50)", "/api/courses/" + cid + "/review/due?limit=50"},
      {"forecast", "/api/courses/" + cid + "/review/forecast"},
      {"due today of every course", "/api/review/today"},
      {"review statistics", "/api/courses/" + cid + "/review/stats"},
  };
  Samples samples;
  for (int r = 0; r < rounds; ++r)
    for (const auto& [name, target] : ops) samples.add(name, time_request(port, "GET", target));
  for (const std::string& op : samples.order())
    std::printf("%-28s %-14s p50 %8.2f ms   p99 %8.2f ms   (%zu requests)\n", op.c_str(), label.c_str(),
                percentile(samples.of(op), 50), percentile(samples.of(op), 99), samples.of(op).size());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  const auto dir = testing::make_temp_dir("tessaro-review-bench");
  std::string cid;
  {
    testing::ServerOptions o;
    o.data_dir = dir;
    testing::ServerProcess first(o);  // makes tutor.db with its tables
    const auto r = testing::http_post_json(first.port(), "/api/courses", Json{{"name", "复习基准"}});
    cid = r.json()["id"].get<std::string>();
    first.kill_now();
  }
  write_cards(dir / "tutor.db", cid);
  std::printf("%d cards in one course, %d of them due on or before today\n", kCards, kDueNow);

  testing::ServerOptions o;
  o.data_dir = dir;
  testing::ServerProcess server(o);
  const auto check = bench::year::request_ok(server.port(), "GET", "/api/courses/" + cid + "/review/due?limit=50");
  std::printf("due list answers %zu cards, due_today %lld\n", check.json()["cards"].size(),
              static_cast<long long>(check.json()["due_today"].get<std::int64_t>()));
  time_all(server.port(), cid, rounds, "with index");
  {
    SqliteFile db(dir / "tutor.db");
    db.exec("DROP INDEX review_cards_due");
  }
  time_all(server.port(), cid, rounds / 4 + 1, "without index");
  if (std::getenv("TESSARO_REVIEW_BENCH_KEEP")) std::printf("database kept in %s\n", dir.c_str());
  else std::filesystem::remove_all(dir);
  return 0;
}
