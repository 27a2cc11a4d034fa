#pragma once
// What the server keeps beside its database for as long as it runs: caches, the open
// documents, the uploads under way, the OCR slots, the space reserve, its directories,
// the loaders and the settings read from the environment at start-up. Start-up makes
// one and hands it, as it hands the store, to the endpoints (api_table.h), the warm-up
// and the HTTP front; tests make their own or only the parts they need.
//
// The parts are declared here only, so that a module that takes the Services includes
// the headers of the parts it uses and no others.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "server/paths.h"

namespace tessaro::http {
class HeadReaders;
}
namespace tessaro::library {
struct BookCaches;
class Ocr;
class UploadRegistry;
struct Loaders;
}
namespace tessaro::retrieval {
class IndexCache;
}
namespace tessaro::store {
class Reserve;
}
namespace tessaro::teaching {
class FuzzSeeds;
class PlanCache;
}

namespace tessaro::app {

// The environment's settings, read once at start-up (read_settings).
struct Settings {
  // TESSARO_WARM_INDEXES: start-up builds the indexes of recently used courses in the
  // background unless it is "0" (for runs that count or time builds themselves).
  bool warm_indexes = true;
  // TESSARO_REVIEW_FUZZ: "off" spreads no review intervals (for tests); a number seeds
  // the spread, so that a run can be repeated; anything else, a random seed.
  bool review_fuzz = true;
  std::optional<std::uint64_t> review_fuzz_seed;
  // TESSARO_OCR_WORKERS: how many pages are recognised at once (library::ocr_workers).
  unsigned ocr_workers = 1;
  // TESSDATA_PREFIX: the OCR's language data (library::tessdata_dir); none, no OCR.
  std::string tessdata_dir;
  // The program OCR workers are started from (library::Ocr); not from the environment:
  // start-up names the server's own.
  std::string ocr_worker_program;
  // TESSARO_CLOCK: the time the store's clock stands at (store::parse_clock); none, it runs.
  std::optional<std::string> clock;
  // TESSARO_PLAN_TIMEOUT_SECONDS: how long a tutor turn waits for the model's search
  // queries, the whole exchange included (a positive number; tests shorten it).
  double plan_timeout_seconds = 8;
};

// From the environment; every variable left out or malformed gives the default (for
// ocr_workers and tessdata_dir, those of the library's functions).
Settings read_settings();

// Each part is thread-safe on its own. Made by make_services, never copied.
struct Services {
  Services(Settings settings, Paths paths);
  ~Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  const Settings settings;
  const Paths paths;
  // Connections still reading their request head.
  const std::unique_ptr<http::HeadReaders> head_readers;
  // Open documents, drawn pages and labels of the books' originals.
  const std::unique_ptr<library::BookCaches> books;
  // The loaders of uploaded files by extension.
  const std::unique_ptr<const library::Loaders> loaders;
  // The uploads under way and lately finished, by id.
  const std::unique_ptr<library::UploadRegistry> uploads;
  // The OCR's settings and its workers' slots.
  const std::unique_ptr<library::Ocr> ocr;
  // The space reserve at paths.reserve_path; the server's store writes with it.
  const std::unique_ptr<store::Reserve> reserve;
  // The courses' BM25 indexes.
  const std::unique_ptr<retrieval::IndexCache> indexes;
  // New review cards' fuzz seeds.
  const std::unique_ptr<teaching::FuzzSeeds> review_fuzz;
  // The search queries the model planned lately, so that asking again costs nothing.
  const std::unique_ptr<teaching::PlanCache> plans;
};

// A Services with parts of its own. The server's is never destroyed once it serves
// (startup.cpp); a test's goes with the test.
std::unique_ptr<Services> make_services(Settings settings = {}, Paths paths = {});

}  // namespace tessaro::app
