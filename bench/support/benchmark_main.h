#pragma once
// The main of a Google Benchmark program that prints a summary of its own after the
// benchmarks' table. Header only: it needs nothing but the benchmark library.
#include <benchmark/benchmark.h>

namespace tessaro::bench {

inline int run_benchmarks_then(int argc, char** argv, void (*summary)()) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  summary();
  return 0;
}

}  // namespace tessaro::bench
