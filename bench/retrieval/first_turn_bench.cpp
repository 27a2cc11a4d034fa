// The first tutoring turn after the server starts, with the background warm-up of the
// indexes on and off (TESSARO_WARM_INDEXES). The data directory holds two courses made
// of synthetic books of 1,000 chunks of 900 characters: "small", one book, used last,
// and "big", 50 books. Every case starts a fresh server on a copy of that directory and
// times a turn from sending POST /api/courses/{id}/chat until the model service (the
// fake) receives the request, which is when retrieval is done:
//   FirstTurn/<course>/<warm-up>/<when>: one turn, sent as soon as the server answers
//     (now) or once the server has gone idle, its warm-up done (idle);
//   SmallBesideBig/<warm-up>: a turn of the big course and, right after it, one of the
//     small course; the small course's time.
// The summary adds the time from start to the first answer of GET /api/version (with
// the warm-up on, the server listens once the course used last is built) and the index
// cache's memory per 1,000 chunks:
// the server's resident-memory growth from its warm-up, the cache's own estimate with
// the heap growth when the same courses are warmed in this process, and the heap growth
// for chunks of English only and of Chinese only.
//
//   TESSARO_SERVER_BINARY=... first_turn_bench    (default: the server of this build)
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/retrieval/synthetic_course.h"
#include "bench/support/benchmark_main.h"
#include "bench/support/server_probe.h"
#include "server/library/course_rows.h"
#include "server/retrieval/index_cache.h"
#include "server/retrieval/warm_up.h"
#include "server/store/db.h"
#include "tests/fake_llm/fake_llm.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace tessaro::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBookChunks = 1000;
constexpr std::size_t kChars = 900;
constexpr int kBigBooks = 50;

struct Fixture {
  fake_llm::FakeLlm llm;
  fs::path dir;  // holds the pristine tutor.db
  std::map<std::string, std::string> course_id;  // "small", "big"
  std::size_t chunks = 0;
};

void add_course(store::Db& db, const Fixture& f, const std::string& id, const std::string& name, int books,
                const std::string& created_at, std::uint64_t seed) {
  library::insert_course(db, library::CourseRecord{id, name, "", "", f.llm.base_url(), "k", name, 0.7, "qa",
                                                   created_at});
  for (int b = 0; b < books; ++b) {
    const std::string rid = store::uid(), file = name + "-" + std::to_string(b) + ".txt";
    library::insert_resource(db, rid, id, file, "txt", created_at, static_cast<std::int64_t>(kBookChunks));
    for (const retrieval::Document& d : synthetic_course(kBookChunks, kChars, seed + static_cast<std::uint64_t>(b)))
      library::insert_chunk(db, id, rid, d.text, file, nullptr);
  }
}

Fixture& fixture() {
  static Fixture* f = [] {
    auto* f = new Fixture;
    f->dir = testing::make_temp_dir("tessaro-first-turn");
    const store::Store s(f->dir / "tutor.db");
    store::init_db(s);
    store::Db db(s);
    f->course_id = {{"small", store::uid()}, {"big", store::uid()}};
    add_course(db, *f, f->course_id["big"], "big", kBigBooks, "2024-05-01 10:00:00", 100);
    add_course(db, *f, f->course_id["small"], "small", 1, "2024-05-02 10:00:00", 1);
    db.commit();
    f->chunks = (kBigBooks + 1) * kBookChunks;
    return f;
  }();
  return *f;
}

// A server on a fresh copy of the fixture's database; the copy goes with it.
class Run {
 public:
  explicit Run(bool warm) : dir_(testing::make_temp_dir("tessaro-first-turn-run")) {
    Fixture& f = fixture();
    fs::copy_file(f.dir / "tutor.db", dir_ / "tutor.db");
    f.llm.reset();
    testing::ServerOptions o;
    o.data_dir = dir_;
    o.env["TESSARO_WARM_INDEXES"] = warm ? "1" : "0";
    o.wait_ready = false;
    const auto t0 = Clock::now();
    server_.emplace(o);
    while (!answers()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ready_ms_ = seconds_since(t0) * 1e3;
  }
  ~Run() {
    server_.reset();
    fs::remove_all(dir_);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const testing::ServerProcess& server() const { return *server_; }
  double ready_ms() const { return ready_ms_; }

  // Sends a turn of the course on a thread of its own; its answer is not waited for here.
  void send_turn(const std::string& course) {
    const std::string target = "/api/courses/" + fixture().course_id[course] + "/chat";
    const int port = server_->port();
    turns_.emplace_back([port, target] {
      post_slow(port, target, R"({"message": "ka lo ver 学习方法", "teaching_mode": "qa"})");
    });
  }
  // Waits for `n` requests at the model service; gives the time each course's arrived.
  std::map<std::string, Clock::time_point> arrivals(std::size_t n) {
    std::map<std::string, Clock::time_point> at;
    fake_llm::FakeLlm& llm = fixture().llm;
    for (std::size_t i = 0; i < n; ++i) {
      if (!llm.wait_request(i, 120)) break;
      const Clock::time_point now = Clock::now();
      at[llm.requests()[i].json()["model"].get<std::string>()] = now;
    }
    for (std::thread& t : turns_) t.join();
    turns_.clear();
    return at;
  }

 private:
  bool answers() const {
    try {
      return testing::http_get(server_->port(), "/api/version").status == 200;
    } catch (const std::exception&) {
      return false;
    }
  }

  fs::path dir_;
  std::optional<testing::ServerProcess> server_;
  double ready_ms_ = 0;
  std::vector<std::thread> turns_;
};

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count() * 1e3;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::map<std::string, double> g_turn_ms;
std::vector<double> g_ready_ms[2];  // by warm-up off, on

const char* const kCourse[] = {"small", "big"};
const char* const kWarm[] = {"off", "on"};
const char* const kWhen[] = {"now", "idle"};

// Arguments: course (0 small, 1 big), warm-up (0 off, 1 on), when (0 now, 1 idle).
void BM_FirstTurn(benchmark::State& state) {
  const std::string course = kCourse[state.range(0)];
  const bool warm = state.range(1) != 0, idle = state.range(2) != 0;
  std::vector<double> ms;
  for (auto _ : state) {
    Run run(warm);
    g_ready_ms[warm].push_back(run.ready_ms());
    if (idle) wait_idle(run.server().pid());
    const Clock::time_point t0 = Clock::now();
    run.send_turn(course);
    const auto at = run.arrivals(1);
    ms.push_back(at.count(course) ? ms_between(t0, at.at(course)) : -1);
    state.SetIterationTime(ms.back() / 1e3);
  }
  const double m = median(ms);
  g_turn_ms[std::string("first turn, ") + course + " course, warm-up " + kWarm[warm] + ", sent " + kWhen[idle]] = m;
  state.counters["turn_ms"] = m;
}

// Argument: warm-up (0 off, 1 on). Both turns are sent as soon as the server answers.
void BM_SmallBesideBig(benchmark::State& state) {
  const bool warm = state.range(0) != 0;
  std::vector<double> ms;
  for (auto _ : state) {
    Run run(warm);
    run.send_turn("big");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the big turn's build is under way
    const Clock::time_point t0 = Clock::now();
    run.send_turn("small");
    const auto at = run.arrivals(2);
    ms.push_back(at.count("small") ? ms_between(t0, at.at("small")) : -1);
    state.SetIterationTime(ms.back() / 1e3);
  }
  const double m = median(ms);
  g_turn_ms[std::string("small course's first turn beside the big one's, warm-up ") + kWarm[warm]] = m;
  state.counters["turn_ms"] = m;
}

struct Memory {
  double rss_kib_per_1000 = 0, estimate_kib_per_1000 = 0, heap_kib_per_1000 = 0;
  double by_language_kib_per_1000[2] = {0, 0};  // English-only, Chinese-only chunks
} g_memory;

std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The server's resident memory once idle, warm-up on against off; then the same courses
// warmed in this process, by the cache's own estimate and by the heap's growth; then the
// heap's growth for an index of chunks of one language, texts included.
void BM_CacheMemory(benchmark::State& state) {
  const Fixture& f = fixture();
  const double thousands = static_cast<double>(f.chunks) / 1000.0;
  for (auto _ : state) {
    long rss[2] = {0, 0};
    for (int warm : {0, 1}) {
      Run run(warm != 0);
      wait_idle(run.server().pid());
      rss[warm] = proc_status_kib(run.server().pid(), "VmRSS:");
    }
    g_memory.rss_kib_per_1000 = static_cast<double>(rss[1] - rss[0]) / thousands;

    retrieval::IndexCache cache;
    const std::size_t before = heap_in_use();
    retrieval::warm_indexes(cache, store::Store(f.dir / "tutor.db"), {}, {});
    g_memory.heap_kib_per_1000 = static_cast<double>(heap_in_use() - before) / 1024.0 / thousands;
    g_memory.estimate_kib_per_1000 = static_cast<double>(retrieval::cache_memory_bytes(cache)) / 1024.0 / thousands;
    for (const auto& [name, id] : f.course_id) retrieval::drop_index(cache, id);

    constexpr std::size_t kOneLanguage = 5000;
    for (int lang : {0, 1}) {
      ProseGenerator gen(9 + static_cast<std::uint64_t>(lang));
      const std::size_t start = heap_in_use();
      std::vector<retrieval::Document> docs;
      for (std::size_t i = 0; i < kOneLanguage; ++i) {
        std::string text = lang == 0 ? gen.english(kChars) : gen.chinese(kChars);
        docs.push_back({static_cast<std::int64_t>(i), std::move(text), "b.txt", {}});
      }
      const retrieval::BM25 index(std::move(docs), 1);  // one thread: everything on this thread's heap
      g_memory.by_language_kib_per_1000[lang] = static_cast<double>(heap_in_use() - start) / 1024.0 /
                                               (static_cast<double>(kOneLanguage) / 1000.0);
    }
    state.SetIterationTime(1);
  }
  state.counters["rss_KiB_per_1000_chunks"] = g_memory.rss_kib_per_1000;
  state.counters["estimate_KiB_per_1000_chunks"] = g_memory.estimate_kib_per_1000;
  state.counters["heap_KiB_per_1000_chunks"] = g_memory.heap_kib_per_1000;
  state.counters["english_KiB_per_1000_chunks"] = g_memory.by_language_kib_per_1000[0];
  state.counters["chinese_KiB_per_1000_chunks"] = g_memory.by_language_kib_per_1000[1];
}

void first_turn_args(benchmark::internal::Benchmark* b) {
  for (int course : {0, 1}) {
    b->Args({course, 0, 0});
    for (int when : {0, 1}) b->Args({course, 1, when});
  }
}

BENCHMARK(BM_FirstTurn)->Apply(first_turn_args)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallBesideBig)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void print_summary() {
  const Fixture& f = fixture();
  std::printf("\ncourses: small %zu chunks, big %zu chunks (books of %zu chunks of %zu characters)\n", kBookChunks,
              kBigBooks * kBookChunks, kBookChunks, kChars);
  std::printf("start to first answer (median): warm-up off %.1f ms, on %.1f ms\n", median(g_ready_ms[0]),
              median(g_ready_ms[1]));
  for (const auto& [name, ms] : g_turn_ms) std::printf("%-62s %8.1f ms\n", name.c_str(), ms);
  std::printf("index cache per 1,000 chunks: server RSS growth %.0f KiB, estimate %.0f KiB, heap growth %.0f KiB\n",
              g_memory.rss_kib_per_1000, g_memory.estimate_kib_per_1000, g_memory.heap_kib_per_1000);
  std::printf("  chunks of one language (heap growth): English %.0f KiB, Chinese %.0f KiB\n",
              g_memory.by_language_kib_per_1000[0], g_memory.by_language_kib_per_1000[1]);
  fs::remove_all(f.dir);
}

}  // namespace
}  // namespace tessaro::bench

int main(int argc, char** argv) {
  return tessaro::bench::run_benchmarks_then(argc, argv, tessaro::bench::print_summary);
}
