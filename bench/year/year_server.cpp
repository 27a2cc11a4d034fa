/*
 * Runs server processes on data directories of their own and measures how long each takes to
 * answer. prepare_base turns the year database into a base that one binary has already migrated,
 * and each YearServer then starts on a private copy of that base. Both go through start_server, so
 * a first start with migrations and a later start are timed in the same way.
 */
#include "bench/year/year_server.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "bench/support/server_probe.h"
#include "bench/year/sqlite_file.h"
#include "bench/year/year_rows.h"
#include "tests/support/http_client.h"

namespace tessaro::bench::year {
namespace {

// A migration on a large database may take a while; a server that needs longer than
// this is reported rather than waited for.
constexpr double kStartLimitSeconds = 120;

}  // namespace

// Polls the version endpoint until it answers 200. ready_s is set only on success; an early exit
// or the time limit throws with the server's standard error.
std::unique_ptr<testing::ServerProcess> start_server(const Binary& binary, const std::filesystem::path& data_dir,
                                                     double& ready_s) {
  testing::ServerOptions o;
  o.binary = binary.path;
  o.data_dir = data_dir;
  // The waiting is done by the loop below, which needs to see the moment of the first answer
  // itself.
  o.wait_ready = false;
  o.extra_args = {"--parent-pid", std::to_string(::getpid())};  // no server outlives an interrupted run
  // Taken before the process is created, so launching it counts towards the start time.
  const auto t0 = std::chrono::steady_clock::now();
  auto p = std::make_unique<testing::ServerProcess>(o);
  const std::string version = testing::request_text(p->port(), "GET", "/api/version");
  while (seconds_since(t0) < kStartLimitSeconds) {
    // Checked before each request, so a server that dies at once is reported at once and not after
    // 120 seconds.
    if (p->wait_exit(0) >= 0)
      throw std::runtime_error("the " + binary.label + " server (" + binary.path.string() +
                               ") ended at start-up: " + p->stderr_text());
    try {
      if (testing::http_raw(p->port(), version, 5).status == 200) {
        ready_s = seconds_since(t0);
        return p;
      }
    } catch (const std::exception&) {
      // not listening yet
    }
    // Short, because this pause limits how finely the start time is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  throw std::runtime_error("the " + binary.label + " server (" + binary.path.string() + ") did not answer within " +
                           std::to_string(static_cast<int>(kStartLimitSeconds)) + " s: " + p->stderr_text());
}

// Works on a copy, so the cached year database keeps its closed model address and its old schema.
// first_start_s includes the time this binary's migrations take.
std::filesystem::path prepare_base(const Binary& binary, const std::filesystem::path& year_db,
                                   const std::string& base_url, Scratch& scratch, double& first_start_s) {
  const std::filesystem::path data = scratch.fresh("base-" + binary.label);
  const std::filesystem::path db = data / "tutor.db";
  std::filesystem::copy_file(year_db, db, std::filesystem::copy_options::overwrite_existing);
  {
    // The block closes this connection before the server opens the same file.
    SqliteFile f(db);
    point_at_model(f, base_url);
  }
  start_server(binary, data, first_start_s).reset();  // killed once it answers: its migrations are committed
  // Everything into the main file, so a copy of tutor.db alone is the whole database.
  SqliteFile(db).exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return db;
}

YearServer::YearServer(const Binary& binary, const std::filesystem::path& base, Scratch& scratch)
    : label_(binary.label), dir_(scratch.fresh("run-" + binary.label)) {
  try {
    // Only the main file is copied, which is enough because prepare_base has emptied the log into
    // it.
    std::filesystem::copy_file(base, dir_ / "tutor.db");
    process_ = start_server(binary, dir_, ready_s_);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the folder is removed here. The
    // error code keeps a failed removal from replacing the real exception.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    throw;
  }
}

// Keeps only the last 2,000 bytes, where the cause of a failure is most likely to be, and marks
// the cut with "...".
std::string YearServer::stderr_note() const {
  constexpr std::size_t kTail = 2'000;
  const std::string text = process_->stderr_text();
  if (text.empty()) return "";
  return "; standard error: " + (text.size() > kTail ? "..." + text.substr(text.size() - kTail) : text);
}

YearServer::~YearServer() {
  // The process must end before its folder is deleted, or it could still be writing there.
  process_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace tessaro::bench::year
