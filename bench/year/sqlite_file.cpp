/*
 * Wraps a SQLite connection and a prepared statement so that their destructors release them and
 * SQLite errors become exceptions. An Insert borrows the connection's raw handle, so it must be
 * destroyed before its SqliteFile: sqlite3_close refuses to close while a statement is still open.
 */
#include "bench/year/sqlite_file.h"

#include <stdexcept>

namespace tessaro::bench::year {
namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw std::runtime_error(what + ": " + sqlite3_errmsg(db));
}

}  // namespace

SqliteFile::SqliteFile(const std::filesystem::path& path) {
  // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    const std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    // The destructor does not run when a constructor throws, so the handle is closed here, after
    // its message has been copied.
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + path.string() + ": " + msg);
  }
  sqlite3_busy_timeout(db_, 30'000);
}

SqliteFile::~SqliteFile() { sqlite3_close(db_); }

void SqliteFile::exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string msg = err ? err : "failed";
    sqlite3_free(err);
    throw std::runtime_error(sql.substr(0, 60) + ": " + msg);
  }
}

std::vector<std::string> SqliteFile::column(const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) fail(db_, sql);
  std::vector<std::string> out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    out.emplace_back(p ? p : "");
  }
  // Finalized before the check so that the statement is released even when fail throws.
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) fail(db_, sql);
  return out;
}

// Throws when the query gives no row (at) or a NULL (stoll of an empty string).
std::int64_t SqliteFile::count(const std::string& sql) { return std::stoll(column(sql).at(0)); }

Insert::Insert(SqliteFile& db, const std::string& sql) : db_(db.handle()) {
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st_, nullptr) != SQLITE_OK) fail(db_, sql);
}

Insert::~Insert() { sqlite3_finalize(st_); }

void Insert::row(const std::vector<SqlValue>& values) {
  // A statement that has been stepped must be reset before it can be bound again. Resetting keeps
  // the old bindings, so each row should give a value for every parameter.
  sqlite3_reset(st_);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // SQLite numbers parameters from 1, so values[0] goes to parameter 1.
    const int at = static_cast<int>(i + 1);
    int rc;
    if (const auto* n = std::get_if<std::int64_t>(&values[i]))
      rc = sqlite3_bind_int64(st_, at, *n);
    else if (const auto* s = std::get_if<std::string_view>(&values[i]))
      rc = sqlite3_bind_text(st_, at, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    else
      rc = sqlite3_bind_null(st_, at);
    if (rc != SQLITE_OK) fail(db_, "bind");
  }
  if (sqlite3_step(st_) != SQLITE_DONE) fail(db_, "insert");
}

}  // namespace tessaro::bench::year
