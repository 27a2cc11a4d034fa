/*
 * Reads the process environment into a Settings value, then builds the Services object that owns
 * the server's long-lived parts. Settings and paths are moved into Services first, and several
 * parts are constructed from those stored copies. A malformed plan timeout or fuzz seed is
 * ignored, not reported.
 */
#include "server/services.h"

#include <cstdlib>
#include <string_view>

#include "server/http/head_readers.h"
#include "server/library/label_cache.h"
#include "server/library/loaders.h"
#include "server/library/ocr_engine.h"
#include "server/library/ocr_pages.h"
#include "server/library/upload_progress.h"
#include "server/retrieval/index_cache.h"
#include "server/store/db.h"
#include "server/store/reserve.h"
#include "server/teaching/query_plan.h"
#include "server/teaching/review_cards.h"

namespace tessaro::app {

Settings read_settings() {
  Settings s;
  const char* warm = std::getenv("TESSARO_WARM_INDEXES");
  // Exactly "0" turns warming off; unset, empty or "false" leaves it on.
  s.warm_indexes = !(warm && std::string_view(warm) == "0");
  const char* fuzz = std::getenv("TESSARO_REVIEW_FUZZ");
  const std::string setting = fuzz ? fuzz : "";
  s.review_fuzz = setting != "off";
  char* end = nullptr;
  const unsigned long long seed = std::strtoull(setting.c_str(), &end, 10);
  // The empty check matters because strtoull leaves end on the terminator for "" too. "12" seeds
  // with 12, while "12x" stops at x and leaves the seed unset.
  if (s.review_fuzz && !setting.empty() && end && *end == '\0') s.review_fuzz_seed = seed;
  s.ocr_workers = library::ocr_workers(std::getenv("TESSARO_OCR_WORKERS"));
  s.tessdata_dir = library::tessdata_dir(std::getenv("TESSDATA_PREFIX"));
  s.clock = store::parse_clock(std::getenv("TESSARO_CLOCK"));
  if (const char* plan = std::getenv("TESSARO_PLAN_TIMEOUT_SECONDS")) {
    char* plan_end = nullptr;
    const double v = std::strtod(plan, &plan_end);
    // "2.5" is taken; "", "5s", "0", "601" and "nan" keep the default.
    if (plan_end != plan && *plan_end == '\0' && v > 0 && v <= 600) s.plan_timeout_seconds = v;
  }
  return s;
}

// The parameters shadow the members and are already moved from, so later initialisers must read
// through this->. Members initialise in declaration order, so settings and paths must stay
// declared first.
Services::Services(Settings settings, Paths paths)
    : settings(std::move(settings)),
      paths(std::move(paths)),
      head_readers(std::make_unique<http::HeadReaders>()),
      books(std::make_unique<library::BookCaches>()),
      loaders(std::make_unique<const library::Loaders>(library::default_loaders())),
      uploads(std::make_unique<library::UploadRegistry>()),
      ocr(std::make_unique<library::Ocr>(this->settings.ocr_worker_program, this->settings.ocr_workers,
                                         this->settings.tessdata_dir)),
      reserve(std::make_unique<store::Reserve>(this->paths.reserve_path)),
      indexes(std::make_unique<retrieval::IndexCache>()),
      review_fuzz(std::make_unique<teaching::FuzzSeeds>(this->settings.review_fuzz, this->settings.review_fuzz_seed)),
      plans(std::make_unique<teaching::PlanCache>()) {}

// Defined here because unique_ptr needs complete types to delete the parts, which the header only
// forward-declares.
Services::~Services() = default;

std::unique_ptr<Services> make_services(Settings settings, Paths paths) {
  return std::make_unique<Services>(std::move(settings), std::move(paths));
}

}  // namespace tessaro::app
