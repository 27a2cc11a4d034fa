// The BM25 index against the plain linear scan of the same definition, on a synthetic
// course of 20,000 chunks of 900 characters (half English, half Chinese prose).
//
// Reports the index build time, the index memory beyond the chunk texts, and search
// latency p50/p99 for 3-, 10- and 30-token queries, each next to the linear scan run in
// the same process on the same corpus and the same queries. Build optimised
// (-DCMAKE_BUILD_TYPE=Release) for meaningful figures.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/reference/bm25_linear.h"
#include "bench/retrieval/synthetic_course.h"
#include "bench/support/benchmark_main.h"
#include "server/retrieval/bm25.h"
#include "server/retrieval/tokenizer.h"

namespace tessaro::bench {
namespace {

using retrieval::BM25;
using retrieval::Document;
using retrieval::LinearBM25;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunks = 20000;
constexpr std::size_t kChars = 900;
constexpr int kQueries = 200;       // per language and length, for the index
constexpr int kLinearQueries = 12;  // per language and length, for the linear scan
// Drives query generation, the benchmark arguments and the summary rows alike, so a length added
// here reaches all three.
constexpr int kLengths[] = {3, 10, 30};

// Bytes malloc has handed out. Large blocks are mapped separately and appear only in hblkhd, so
// without that term big arrays would be missing from the figure.
std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Corpus {
  std::vector<Document> docs;
  // UTF-8 bytes, not code points: an English chunk is 900 bytes and a Chinese one 2,700, so 10,000
  // of each come to 36 MB.
  std::size_t text_bytes = 0;
  // queries[lang][tokens], lang 0 English, 1 Chinese
  std::map<int, std::map<int, std::vector<std::string>>> queries;
  std::unique_ptr<BM25> index;
  std::unique_ptr<LinearBM25> linear;
  std::size_t index_heap = 0, linear_heap = 0;
};

// Built once, on the first call, and kept until the process exits. Each benchmark calls it before
// its timing loop, so this setup does not enter the measured times.
Corpus& corpus() {
  static Corpus* c = [] {
    auto* c = new Corpus;
    c->docs = synthetic_course(kChunks, kChars, 42);
    for (const Document& d : c->docs) c->text_bytes += d.text.size();
    // Both languages draw from this one generator in turn, so changing kQueries or kLengths also
    // changes the queries generated after that point.
    ProseGenerator gen(7);
    for (int k : kLengths) {
      for (int q = 0; q < kQueries; ++q) {
        c->queries[0][k].push_back(gen.english_query(k));
        c->queries[1][k].push_back(gen.chinese_query(k));
      }
    }
    // The copy is made before the heap is read and then moved in, so the growth measured below
    // leaves out the chunk texts.
    std::vector<Document> copy = c->docs;
    std::size_t before = heap_in_use();
    c->index = std::make_unique<BM25>(std::move(copy));
    c->index_heap = heap_in_use() - before;
    // Refills the moved-from vector, again ahead of the heap reading, so that the linear scan is
    // measured on the same terms as the index.
    copy = c->docs;
    before = heap_in_use();
    c->linear = std::make_unique<LinearBM25>(std::move(copy));
    c->linear_heap = heap_in_use() - before;
    return c;
  }();
  return *c;
}

struct Latency {
  double p50_ms = 0, p99_ms = 0;
};
// Keyed like "index/english/3" or "linear/chinese/30". BM_Search fills it and print_summary
// rebuilds the same keys, so the two spellings must change together.
std::map<std::string, Latency> g_latency;
std::map<std::string, double> g_build_s;
int g_mismatches = 0;

// Takes the sorted sample at floor(p * n), without interpolation. With 200 samples p99 is element
// 198, the second slowest; with 12 it is element 11, the slowest. The min keeps p = 1 in range.
// The vector must not be empty.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

const char* lang_name(int lang) { return lang == 0 ? "english" : "chinese"; }

// Argument: tokenizing threads (0: the index's own choice).
void BM_IndexBuild(benchmark::State& state) {
  Corpus& c = corpus();
  const int threads = static_cast<int>(state.range(0));
  std::vector<double> times;
  for (auto _ : state) {
    // The constructor consumes its documents, so every iteration needs a fresh copy, made with the
    // clock stopped.
    state.PauseTiming();
    std::vector<Document> copy = c.docs;
    state.ResumeTiming();
    const auto t = Clock::now();
    BM25 index(std::move(copy), threads);
    times.push_back(seconds_since(t));
    benchmark::DoNotOptimize(index.N());
    state.PauseTiming();
    {
      // Moving the index into this inner block destroys its contents while timing is paused;
      // otherwise the teardown would count towards the benchmark's time.
      BM25 gone = std::move(index);
    }
    state.ResumeTiming();
  }
  // With five iterations this is element 2 of the sorted times, the true median.
  g_build_s[threads == 1 ? "index/1" : "index/auto"] = percentile(times, 0.5);
  // The memory counters come from the build in corpus(), not from this loop, so they are the same
  // for both thread settings.
  state.counters["index_MB"] = static_cast<double>(c.index_heap) / 1e6;
  state.counters["text_MB"] = static_cast<double>(c.text_bytes) / 1e6;
  state.counters["index_per_text"] = static_cast<double>(c.index_heap) / static_cast<double>(c.text_bytes);
}

void BM_LinearBuild(benchmark::State& state) {
  Corpus& c = corpus();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Document> copy = c.docs;
    state.ResumeTiming();
    const auto t = Clock::now();
    LinearBM25 linear(std::move(copy));
    g_build_s["linear"] = seconds_since(t);
    benchmark::DoNotOptimize(linear.N);
    state.PauseTiming();
    {
      LinearBM25 gone = std::move(linear);
    }
    state.ResumeTiming();
  }
  state.counters["linear_MB"] = static_cast<double>(c.linear_heap) / 1e6;
}

// One body for both engines, so they are timed identically. The linear scan runs only the first 12
// of the 200 queries, which means kLinearQueries must not exceed kQueries.
template <bool kLinear>
void BM_Search(benchmark::State& state) {
  Corpus& c = corpus();
  const int lang = static_cast<int>(state.range(0));
  const int tokens = static_cast<int>(state.range(1));
  // A language or length that corpus() did not prepare would yield an empty list here, and the
  // loop below would read past it.
  const std::vector<std::string>& queries = c.queries[lang][tokens];
  const int n = kLinear ? kLinearQueries : kQueries;
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      const auto t = Clock::now();
      const auto hits = kLinear ? c.linear->search(queries[i]) : c.index->search(queries[i]);
      ms.push_back(seconds_since(t) * 1e3);
      benchmark::DoNotOptimize(hits.data());
      // Checked after the query's own time is stored, so p50 and p99 are unaffected, though the
      // benchmark's overall time does include this extra index search. A full run compares 72
      // queries: two languages, three lengths, 12 each.
      if (kLinear && hits != c.index->search(queries[i])) ++g_mismatches;
    }
  }
  const Latency l{percentile(ms, 0.5), percentile(ms, 0.99)};
  g_latency[std::string(kLinear ? "linear/" : "index/") + lang_name(lang) + "/" + std::to_string(tokens)] = l;
  state.counters["p50_ms"] = l.p50_ms;
  state.counters["p99_ms"] = l.p99_ms;
  state.counters["queries"] = n;
}

void search_args(benchmark::internal::Benchmark* b) {
  for (int lang : {0, 1}) {
    for (int k : kLengths) b->Args({lang, k});
  }
}

// Iteration counts are fixed because one build is already long and each search iteration loops
// over its whole query list.
BENCHMARK(BM_IndexBuild)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearBuild)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search<false>)->Name("BM_Search/index")->Apply(search_args)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search<true>)->Name("BM_Search/linear")->Apply(search_args)->Iterations(1)->Unit(benchmark::kMillisecond);

// Also works after a filtered run: corpus() is built here if no benchmark needed it, and a build
// time that was not measured prints as 0.
void print_summary() {
  const Corpus& c = corpus();
  std::printf("\ncorpus: %zu chunks of %zu characters, %.1f MB of UTF-8 text\n", c.docs.size(), kChars,
              static_cast<double>(c.text_bytes) / 1e6);
  std::printf("build (median): index %.3f s, on one thread %.3f s; linear scan %.3f s\n", g_build_s["index/auto"],
              g_build_s["index/1"], g_build_s["linear"]);
  std::printf("memory beyond texts: index %.1f MB (%.2fx the texts; own accounting %.1f MB), linear %.1f MB\n",
              static_cast<double>(c.index_heap) / 1e6,
              static_cast<double>(c.index_heap) / static_cast<double>(c.text_bytes),
              static_cast<double>(c.index->memory_bytes()) / 1e6, static_cast<double>(c.linear_heap) / 1e6);
  std::printf("%-8s %6s %12s %12s %12s %12s %9s\n", "queries", "tokens", "index p50", "index p99", "linear p50",
              "linear p99", "speed-up");
  for (int lang : {0, 1}) {
    for (int k : kLengths) {
      const std::string key = std::string(lang_name(lang)) + "/" + std::to_string(k);
      // A row needs both engines, since the speed-up divides the linear p50 by the index p50.
      if (!g_latency.count("index/" + key) || !g_latency.count("linear/" + key)) continue;
      const Latency i = g_latency["index/" + key], l = g_latency["linear/" + key];
      std::printf("%-8s %6d %9.3f ms %9.3f ms %9.1f ms %9.1f ms %8.0fx\n", lang_name(lang), k, i.p50_ms, i.p99_ms,
                  l.p50_ms, l.p99_ms, l.p50_ms / i.p50_ms);
    }
  }
  std::printf("results differing from the linear scan: %d\n", g_mismatches);
}

}  // namespace
}  // namespace tessaro::bench

int main(int argc, char** argv) {
  return tessaro::bench::run_benchmarks_then(argc, argv, tessaro::bench::print_summary);
}
