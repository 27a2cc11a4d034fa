#pragma once
// The tutor database: one SQLite file, one connection per operation.
//
// Transactions follow one rule everywhere: the first INSERT/UPDATE/DELETE on a
// connection begins a transaction; commit() makes the writes durable; a Db destroyed
// without commit() (an early return, an exception) rolls them back.
#include <sqlite3.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/errors.h"
#include "common/json_writer.h"
#include "common/scalar.h"

namespace tessaro::store {

inline constexpr const char* DISK_FULL_MESSAGE =
    "磁盘空间不足：无法写入数据库，请删除不需要的课程或清理磁盘后重试";

// A statement failed for lack of disk space (SQLite's "database or disk is full", or
// the file system's ENOSPC/EDQUOT). Thrown after the space reserve (reserve.h) has
// been released. The message is what the learner sees; answered 500 disk_full.
struct DiskFull : ApiError {
  explicit DiskFull(const std::string& message = DISK_FULL_MESSAGE) : ApiError(ErrorCode::disk_full, message) {}
};

// Runs `write`, which opens its own connection and commits; when it fails for lack of
// space, runs it once more: the failure released the reserve, so the second attempt has
// room. For writes that free space (deletions) and for start-up.
template <class F>
void retry_when_full(F&& write) {
  try {
    write();
  } catch (const DiskFull&) {
    write();
  }
}

class Reserve;

// What the connections of a store write with beside the file: the space reserve that a
// lack of space releases and a commit restores (reserve.h; none: nothing is released),
// and the time the clock stands at (parse_clock; none: now_iso gives the local time).
struct StoreOptions {
  Reserve* reserve = nullptr;
  std::optional<std::string> clock;
};

// Where connections come from: the database file, chosen at start-up and passed down
// to every operation (tests pass a temporary one). Each operation opens a connection of
// its own from it; connections are never shared or pooled.
class Store {
 public:
  enum class Access { read_write, read_only };
  // `read_only` gives connections that refuse every write ("attempt to write a readonly
  // database"): what a medium that cannot be written looks like to the operations.
  // REQUIRES: options.reserve, if any, outlives the store and its connections.
  explicit Store(std::filesystem::path db_file, Access access = Access::read_write, StoreOptions options = {})
      : path_(std::move(db_file)), access_(access), options_(std::move(options)) {}
  const std::filesystem::path& path() const { return path_; }
  Access access() const { return access_; }
  const StoreOptions& options() const { return options_; }
  // Where the originals of the learner's books are kept (book_files.h): a folder beside
  // the database, so that a data directory moves as one.
  std::filesystem::path books_dir() const { return path_.parent_path() / "books"; }

 private:
  std::filesystem::path path_;
  Access access_;
  StoreOptions options_;
};

class Stmt {
 public:
  // A failure for lack of space releases `reserve`, if any. While `reserve` is missing,
  // a statement that writes fails as for lack of space at once, unless `freeing` points
  // at true (Db::mark_freeing).
  Stmt(sqlite3* db, std::string_view sql, Reserve* reserve = nullptr, const bool* freeing = nullptr);
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  // 1-based. Text binds as TEXT, integers as INTEGER (bool as 1/0; an unsigned value
  // beyond the signed 64-bit range as REAL), reals as REAL, null and an empty optional
  // as NULL, a Scalar by its kind.
  Stmt& bind(int index, std::string_view text);
  Stmt& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Stmt& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  template <std::integral T>
  Stmt& bind(int index, T value) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (value > static_cast<T>(INT64_MAX)) return bind(index, static_cast<double>(value));
    }
    return bind_int64(index, static_cast<std::int64_t>(value));
  }
  Stmt& bind(int index, double value);
  Stmt& bind(int index, std::nullptr_t);
  Stmt& bind(int index, std::nullopt_t) { return bind(index, nullptr); }
  Stmt& bind(int index, const Scalar& value);
  // An AsSent binds its Scalar; an array or an object throws std::runtime_error.
  Stmt& bind(int index, const AsSent& value);
  template <class T>
  Stmt& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }
  // A JSON value stored as it came (a chunk's page, an imported row's cell), by its JSON
  // type as a Scalar binds; arrays and objects throw std::runtime_error.
  Stmt& bind(int index, const Json& value);

  // Steps once; true while a row is available. Begins the connection's transaction
  // before the first write statement.
  bool step();

  int column_count() const;
  std::string column_name(int i) const;
  // Column of the current row as JSON (INTEGER, REAL, TEXT, NULL; BLOB as text).
  Json col(int i) const;
  Json col(std::string_view name) const;
  // TEXT of a column; NULL gives "".
  std::string text(std::string_view name) const;
  std::int64_t integer(std::string_view name) const;
  bool is_null(std::string_view name) const;
  // The current row as an object, keys in column order.
  Json row() const;

 private:
  Stmt& bind_int64(int index, std::int64_t value);
  int index_of(std::string_view name) const;
  sqlite3* db_;
  sqlite3_stmt* st_;
  Reserve* reserve_;
  const bool* freeing_;
};

class Db {
 public:
  // Opens a connection to the store's file with a 30 s busy timeout, writing with the
  // store's options. The write-ahead log and its index stay beside the database when the
  // last connection closes (the log emptied), so that reads never need new disk space.
  explicit Db(const Store& store);
  // The same for the file at `path`, with `options`.
  explicit Db(const std::filesystem::path& path, StoreOptions options = {});
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();  // rolls back an open transaction

  Stmt prepare(std::string_view sql);

  template <class... A>
  Stmt query(std::string_view sql, const A&... args) {
    Stmt st = prepare(sql);
    int i = 0;
    (st.bind(++i, args), ...);
    return st;
  }
  // Runs a statement to completion; gives the number of rows changed.
  template <class... A>
  int run(std::string_view sql, const A&... args) {
    Stmt st = query(sql, args...);
    while (st.step()) {
    }
    return sqlite3_changes(db_);
  }
  // First row as an object, or nothing.
  template <class... A>
  std::optional<Json> one(std::string_view sql, const A&... args) {
    Stmt st = query(sql, args...);
    if (!st.step()) return std::nullopt;
    return st.row();
  }
  // All rows as objects.
  template <class... A>
  std::vector<Json> all(std::string_view sql, const A&... args) {
    Stmt st = query(sql, args...);
    std::vector<Json> rows;
    while (st.step()) rows.push_back(st.row());
    return rows;
  }
  // Single value of the first row's first column (null when no row).
  template <class... A>
  Json scalar(std::string_view sql, const A&... args) {
    Stmt st = query(sql, args...);
    return st.step() ? st.col(0) : Json();
  }

  // Runs SQL text without parameters (several statements allowed); outside the
  // implicit-transaction rule.
  void exec(std::string_view sql);
  std::int64_t last_insert_rowid() const;
  // Commits the open transaction, if any; after a write, puts a missing space reserve
  // back when there is room again.
  void commit();
  sqlite3* raw() { return db_; }
  const StoreOptions& options() const { return options_; }
  // This connection makes room (a deletion) or keeps what a learner already has (the
  // reply a stream delivered): it may write while the space reserve is out, which
  // every other write waits for, failing with DiskFull, so that the room the reserve
  // gave back stays for deleting.
  void mark_freeing() { freeing_ = true; }

 private:
  StoreOptions options_;
  sqlite3* db_ = nullptr;
  bool freeing_ = false;
};

// True when a course row with this id exists.
bool course_exists(Db& db, const std::string& course_id);

// Begins `db`'s write transaction at once (BEGIN IMMEDIATE) and tells whether the course
// still exists. Under the write lock no deletion can commit before this transaction
// does, so a true answer holds for every write that follows; on false the caller stores
// nothing (the transaction rolls back with `db`).
bool begin_course_write(Db& db, const std::string& course_id);

// The schema this program writes: the number a database's PRAGMA user_version holds
// once every migration has run on it. 0 is any shape from before the numbers.
inline constexpr int SCHEMA_VERSION = 5;

// The database's user_version is above SCHEMA_VERSION (a newer program made it) or
// negative (not a number of ours). Nothing was changed. The message names the file and
// both versions.
struct SchemaTooNew : std::runtime_error {
  SchemaTooNew(const std::filesystem::path& db_file, int found_version);
  int found;
};

// A migration failed and was rolled back: the database is as it was before that
// migration (the earlier ones of the same run stay). The message, one line, names the
// migration's number and purpose and the cause.
struct MigrationFailed : std::runtime_error {
  MigrationFailed(int version, const std::string& message);
  int version;
};

// Brings the database to SCHEMA_VERSION: each migration above its user_version runs
// once, in order, in a transaction of its own (BEGIN IMMEDIATE) that also sets
// user_version; then the log is switched to write-ahead. A database already at
// SCHEMA_VERSION gets no write, so running it again is cheap and safe.
// Throws SchemaTooNew; MigrationFailed; DiskFull when a migration ran out of space (rolled
// back like any failure, and worth one more try: retry_when_full).
void init_db(const Store& store);

// Rows left behind by a course that is gone (a deletion racing an older server, a crash):
// counts of what sweep_orphans removed.
struct SweepCounts {
  int chunks = 0, resources = 0, sessions = 0, messages = 0, practice = 0, history_budgets = 0;
  int book_rows = 0, book_files = 0;  // resource_files rows, and files in the books folder
  int message_sources = 0;            // sources of messages or chunks that are gone
  int session_titles = 0, course_imports = 0;  // display titles of sessions, import records of courses
  int message_stops = 0;                       // stop marks of messages that are gone
  int label_heads = 0;                         // label-head marks of messages that are gone
  int chunk_skips = 0;                         // contents and index marks of chunks that are gone
  int review_cards = 0, review_log = 0, review_settings = 0;  // the review queue of a course
  int message_queries = 0, book_languages = 0, query_planning = 0;  // the search planning's rows
  int question_sources = 0;  // excerpts of generated questions whose course or chunk is gone
  int total() const {
    return chunks + resources + sessions + messages + practice + history_budgets + book_rows + book_files +
           message_sources + session_titles + course_imports + message_stops + label_heads + chunk_skips +
           review_cards + review_log + review_settings + message_queries + book_languages + query_planning +
           question_sources;
  }
};
// Removes, in one transaction, chunks, resources, sessions, practice attempts and
// history budgets whose course_id names no course, the messages of the sessions it
// removes, the resource_files rows whose resource has no row, the message_sources
// rows whose message or chunk has none, the message_stops rows whose message has none,
// the chunk_skips rows whose chunk has none, the session_titles rows whose session has
// none and the course_imports rows, review cards, reviews and review settings of courses
// that are gone, and the question_sources rows whose course or chunk is gone; then the
// files of the books folder that no remaining row names (book_files.h). Chunks whose
// resource has no row (imports) and messages of a session id without row stay.
SweepCounts sweep_orphans(const Store& store);

// 32 lower-case hex digits of a random version-4 UUID.
std::string uid();
// The time a clock is stopped at: `text` (the value of TESSARO_CLOCK) when it reads
// "YYYY-MM-DD HH:MM:SS", so that a test whose answers list rows newest first does not
// depend on which second each row was written in; else nothing.
std::optional<std::string> parse_clock(const char* text);
// Local time "%Y-%m-%d %H:%M:%S"; the time of the options' clock, when it has one.
std::string now_iso(const StoreOptions& options);
inline std::string now_iso(const Store& store) { return now_iso(store.options()); }
inline std::string now_iso(const Db& db) { return now_iso(db.options()); }

}  // namespace tessaro::store
