#include "bench/year/year_db.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/support/server_probe.h"
#include "bench/year/sqlite_file.h"
#include "bench/year/year_rows.h"

namespace tessaro::bench::year {
namespace {

std::filesystem::path cache_dir() {
  if (const char* d = std::getenv("TESSARO_YEAR_DB_DIR"); d && *d) return d;
  return std::filesystem::temp_directory_path() / "tessaro-year-bench";
}

std::uint64_t fnv1a(const std::string& s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

std::string schema_text(SqliteFile& db) {
  std::string text;
  for (const std::string& line :
       db.column("SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_master ORDER BY type, name"))
    text += line + "\n";
  return text;
}

// Whatever the server put in at its first start (a default course, when it finds the
// seed book) goes, so the year is all there is.
void empty_tables(SqliteFile& db) {
  for (const std::string& table : db.column("SELECT name FROM sqlite_master WHERE type = 'table'"))
    db.exec("DELETE FROM \"" + table + "\"");
}

}  // namespace

std::filesystem::path year_database(const Binary& schema_binary, const YearPlan& plan,
                                    Scratch& scratch) {
  const std::filesystem::path work = scratch.fresh("schema");
  double ready_s = 0;
  start_server(schema_binary, work, ready_s).reset();  // answering means its tables and migrations are in place
  const std::filesystem::path made = work / "tutor.db";
  std::filesystem::path cached;
  {
    SqliteFile db(made);
    char name[64];
    std::snprintf(name, sizeof name, "year-v%d-%016llx.db", kYearDbVersion,
                  static_cast<unsigned long long>(fnv1a(schema_text(db))));
    cached = cache_dir() / name;
    if (std::filesystem::exists(cached)) return cached;  // the scratch folder goes at the end of the run
    std::printf("writing the year database %s ...\n", cached.c_str());
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    empty_tables(db);
    // Nothing to lose while it is written: no journal, no syncs; the server's log mode after.
    db.exec("PRAGMA journal_mode=DELETE");
    db.exec("PRAGMA synchronous=OFF");
    write_year_rows(db, plan);
    db.exec("PRAGMA journal_mode=WAL");
    std::printf("written in %.1f s\n", seconds_since(t0));
  }
  std::filesystem::create_directories(cache_dir());
  // Through a name of this process's own, so a run beside this one never reads half a file.
  const std::filesystem::path partial = cached.string() + ".writing-" + std::to_string(::getpid());
  std::filesystem::copy_file(made, partial, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(partial, cached);
  return cached;
}

std::vector<TableCount> table_counts(const std::filesystem::path& db_path) {
  SqliteFile db(db_path);
  std::vector<TableCount> out;
  for (const char* t : {"courses", "resources", "chunks", "sessions", "messages", "practice", "model_configs"})
    out.push_back({t, db.count(std::string("SELECT COUNT(*) FROM ") + t)});
  return out;
}

}  // namespace tessaro::bench::year
