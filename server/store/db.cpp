/*
 * Wraps SQLite: a Db owns one connection and hands out Stmt objects tied to it. The first writing
 * step opens a transaction, which lasts until commit(); a Db that goes without one rolls back.
 * Failures pass through fail(), which turns a lack of space into DiskFull and releases the
 * reserve. While the reserve is missing, writing steps are refused unless the connection is marked
 * as freeing, and commit() tries to restore it. sweep_orphans uses all this to delete what removed
 * courses left, and uid, parse_clock and now_iso make the id and time texts.
 */
#include "server/store/db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <stdexcept>
#include <unordered_set>
#include <variant>

#include "common/unicode.h"
#include "server/store/book_files.h"
#include "server/store/reserve.h"

namespace tessaro::store {
namespace {

// SQLite reports a short write as SQLITE_FULL; growing the log index or creating a
// file on a full disk comes back as an I/O or open error with the system's errno.
bool out_of_space(sqlite3* db, int rc) {
  // The low byte is the primary code, with detail above it: SQLITE_IOERR_WRITE is 778, and 778 &
  // 0xff is 10, SQLITE_IOERR.
  if ((rc & 0xff) == SQLITE_FULL) return true;
  if ((rc & 0xff) != SQLITE_IOERR && (rc & 0xff) != SQLITE_CANTOPEN) return false;
  int err = sqlite3_system_errno(db);
  return err == ENOSPC || err == EDQUOT;
}

// Releasing the reserve makes room for a deletion to get through.
[[noreturn]] void disk_full(Reserve* reserve) {
  if (reserve) reserve->release();
  throw DiskFull();
}

// Throws `message` for the failure `rc` on `db`, or DiskFull for a lack of space. A
// connection that ran out of space does not checkpoint when it closes: that checkpoint
// could grow the database file into the room the reserve has just given back.
[[noreturn]] void fail(sqlite3* db, int rc, const std::string& message, Reserve* reserve) {
  if (!out_of_space(db, rc)) throw std::runtime_error(message);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, static_cast<int*>(nullptr));
  disk_full(reserve);
}

// sqlite3_exec's error text, freed.
std::string take_error(char* err, const char* otherwise) {
  // Copied before the buffer is freed. A null `err` gives the fallback text, and sqlite3_free
  // accepts null.
  std::string msg = err ? err : otherwise;
  sqlite3_free(err);
  return msg;
}

// The database file is created owner-only before SQLite opens it; SQLite gives its
// companion files (-wal, -shm, -journal) the mode of the database file.
void create_private(const std::filesystem::path& path) {
  // O_EXCL leaves an existing file and its mode untouched. A failure is not reported here; a real
  // obstacle shows when SQLite opens the path next.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace


// ---- Stmt -----------------------------------------------------------------

Stmt::Stmt(sqlite3* db, std::string_view sql, Reserve* reserve, const bool* freeing)
    : db_(db), st_(nullptr), reserve_(reserve), freeing_(freeing) {
  // A failed prepare sets st_ to null, so throwing from the constructor, where ~Stmt does not run,
  // leaks nothing. The length is passed along, so `sql` needs no terminating zero.
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st_, nullptr);
  if (rc != SQLITE_OK) fail(db, rc, std::string("prepare failed: ") + sqlite3_errmsg(db), reserve_);
}

Stmt::Stmt(Stmt&& o) noexcept : db_(o.db_), st_(o.st_), reserve_(o.reserve_), freeing_(o.freeing_) {
  // Leaves one owner, so the statement is finalized once.
  o.st_ = nullptr;
}

Stmt::~Stmt() {
  if (st_) sqlite3_finalize(st_);
}

Stmt& Stmt::bind_int64(int i, std::int64_t v) {
  const int rc = sqlite3_bind_int64(st_, i, v);
  if (rc != SQLITE_OK) fail(db_, rc, std::string("bind failed: ") + sqlite3_errmsg(db_), reserve_);
  return *this;
}

Stmt& Stmt::bind(int i, double v) {
  const int rc = sqlite3_bind_double(st_, i, v);
  if (rc != SQLITE_OK) fail(db_, rc, std::string("bind failed: ") + sqlite3_errmsg(db_), reserve_);
  return *this;
}

Stmt& Stmt::bind(int i, std::string_view s) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's string may go before
  // step() runs.
  const int rc = sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) fail(db_, rc, std::string("bind failed: ") + sqlite3_errmsg(db_), reserve_);
  return *this;
}

Stmt& Stmt::bind(int i, std::nullptr_t) {
  const int rc = sqlite3_bind_null(st_, i);
  if (rc != SQLITE_OK) fail(db_, rc, std::string("bind failed: ") + sqlite3_errmsg(db_), reserve_);
  return *this;
}

Stmt& Stmt::bind(int i, const Scalar& v) {
  return std::visit([&](const auto& x) -> Stmt& { return bind(i, x); }, v.value());
}

Stmt& Stmt::bind(int i, const AsSent& v) {
  // A null `structured` means the value can be bound; otherwise it holds the type name for the
  // message.
  if (!v.structured) return bind(i, v.value);
  throw std::runtime_error("Error binding parameter " + std::to_string(i) + ": type '" + v.structured +
                           "' is not supported");
}

Stmt& Stmt::bind(int i, const Json& v) { return bind(i, as_sent(v)); }

bool Stmt::step() {
  // Reads go on without the reserve; only writing statements are held back. freeing_ points to the
  // connection's flag, so mark_freeing also counts for statements prepared before it.
  if (!sqlite3_stmt_readonly(st_) && reserve_ && reserve_->missing() && !(freeing_ && *freeing_)) {
    reserve_->restore();  // one statvfs: the disk may have room again
    if (reserve_->missing()) throw DiskFull();
  }
  // Autocommit is on while no transaction is open. The BEGIN joins this write and the later ones
  // into one unit; without it each statement would commit by itself and the rollback in ~Db would
  // undo nothing.
  if (!sqlite3_stmt_readonly(st_) && sqlite3_get_autocommit(db_)) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, &err);
    if (rc != SQLITE_OK) fail(db_, rc, take_error(err, "BEGIN failed"), reserve_);
  }
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc, sqlite3_errmsg(db_), reserve_);
}

int Stmt::column_count() const { return sqlite3_column_count(st_); }
std::string Stmt::column_name(int i) const { return sqlite3_column_name(st_, i); }

int Stmt::index_of(std::string_view name) const {
  int n = sqlite3_column_count(st_);
  // The comparison is exact and the first match wins, so a join needs aliases where two columns
  // share a name.
  for (int i = 0; i < n; ++i)
    if (name == sqlite3_column_name(st_, i)) return i;
  throw std::runtime_error("no such column: " + std::string(name));
}

Json Stmt::col(int i) const {
  switch (sqlite3_column_type(st_, i)) {
    case SQLITE_INTEGER: return Json(static_cast<std::int64_t>(sqlite3_column_int64(st_, i)));
    case SQLITE_FLOAT: return Json(sqlite3_column_double(st_, i));
    case SQLITE_NULL: return Json();
    default: {
      // Fetched before the byte count: this call may convert the value, and the count must
      // describe the converted text. Blobs come this way as well.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
      return Json(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, i))));
    }
  }
}

Json Stmt::col(std::string_view name) const { return col(index_of(name)); }

std::string Stmt::text(std::string_view name) const {
  int i = index_of(name);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
  // NULL gives an empty string here; is_null tells the two apart. Taking the byte count keeps zero
  // bytes inside the text.
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, i))) : std::string();
}

// SQLite reads NULL as 0 here, so a caller to whom that matters asks is_null first.
std::int64_t Stmt::integer(std::string_view name) const { return sqlite3_column_int64(st_, index_of(name)); }

bool Stmt::is_null(std::string_view name) const { return sqlite3_column_type(st_, index_of(name)) == SQLITE_NULL; }

Json Stmt::row() const {
  Json obj = Json::object();
  int n = sqlite3_column_count(st_);
  // Keys are column names: of two columns with the same name, the later value stays.
  for (int i = 0; i < n; ++i) obj[sqlite3_column_name(st_, i)] = col(i);
  return obj;
}

// ---- Db -------------------------------------------------------------------


Db::Db(const std::filesystem::path& path, StoreOptions options) : options_(std::move(options)) {
  create_private(path);
  // With NOMUTEX SQLite does not lock the connection, so one Db must not be used by two threads at
  // the same time.
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still gives a handle. Its message and errno are read before the close,
    // which has to happen here since ~Db does not run after a throw in this constructor.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    bool full = db_ && out_of_space(db_, rc);
    sqlite3_close(db_);
    db_ = nullptr;
    if (full) disk_full(options_.reserve);
    throw std::runtime_error("unable to open database file " + path.string() + ": " + msg);
  }
  // Waits up to 30 seconds for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(db_, 30000);
  // Persistent log files: on a full disk the log index could not be made again, and
  // every read needs it. A journal_size_limit of 0 still empties the log at the last close.
  int persist = 1;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  sqlite3_exec(db_, "PRAGMA journal_size_limit=0", nullptr, nullptr, nullptr);
}

Db::Db(const Store& store) : Db(store.path(), store.options()) {
  // The file is still opened for writing; this setting makes SQLite refuse changes made through
  // the connection. The delegated constructor has finished, so a throw here still runs ~Db and
  // closes it.
  if (store.access() == Store::Access::read_only) exec("PRAGMA query_only=1");
}

Db::~Db() {
  if (!db_) return;
  // sqlite3_close_v2 puts off the real close while statements are unfinalized; the explicit
  // rollback ends the transaction and its locks now.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db_);
}

// The statement keeps a pointer to freeing_ in this object, so it must not be stepped once the Db
// is gone.
Stmt Db::prepare(std::string_view sql) { return Stmt(db_, sql, options_.reserve, &freeing_); }

void Db::exec(std::string_view sql) {
  char* err = nullptr;
  // sqlite3_exec needs a terminating zero, which a string_view does not promise. Statements run
  // this way skip the reserve check and the automatic BEGIN of Stmt::step.
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) fail(db_, rc, take_error(err, "statement failed"), options_.reserve);
}

std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

void Db::commit() {
  if (sqlite3_get_autocommit(db_)) return;
  exec("COMMIT");
  // Reached only when COMMIT went through: the space it freed may be enough to build the reserve
  // again.
  if (options_.reserve) options_.reserve->restore();
}

// ---- course writes and the sweep ----------------------------------------------

bool course_exists(Db& db, const std::string& course_id) {
  return db.one("SELECT 1 FROM courses WHERE id=?", course_id).has_value();
}

bool begin_course_write(Db& db, const std::string& course_id) {
  // IMMEDIATE takes the write lock before the look-up, so no other connection can delete the
  // course between this answer and the caller's commit. The transaction is open when the answer is
  // false, too.
  db.exec("BEGIN IMMEDIATE");
  return course_exists(db, course_id);
}

SweepCounts sweep_orphans(const Store& store) {
  // For a NULL course_id, NOT IN gives NULL and not true, so those rows need a test of their own.
  const std::string gone = "course_id IS NULL OR course_id NOT IN (SELECT id FROM courses)";
  Db db(store);
  // Without this mark, Stmt::step would refuse the deletions while the reserve is missing, just
  // when space is needed.
  db.mark_freeing();
  db.exec("BEGIN IMMEDIATE");
  SweepCounts n;
  // Must precede the sessions: a message is tied to its course only through its session, and this
  // subquery finds nothing once those rows are gone.
  n.messages = db.run("DELETE FROM messages WHERE session_id IN (SELECT id FROM sessions WHERE " + gone + ")");
  n.sessions = db.run("DELETE FROM sessions WHERE " + gone);
  n.chunks = db.run("DELETE FROM chunks WHERE " + gone);
  n.resources = db.run("DELETE FROM resources WHERE " + gone);
  n.practice = db.run("DELETE FROM practice WHERE " + gone);
  n.history_budgets = db.run("DELETE FROM course_history_budget WHERE " + gone);
  n.course_imports = db.run("DELETE FROM course_imports WHERE " + gone);
  n.review_cards = db.run("DELETE FROM review_cards WHERE " + gone);
  n.review_log = db.run("DELETE FROM review_log WHERE " + gone);
  n.review_settings = db.run("DELETE FROM course_review_settings WHERE " + gone);
  // After the sessions above: titles of sessions that are gone.
  n.session_titles = db.run("DELETE FROM session_titles WHERE session_id NOT IN (SELECT id FROM sessions)");
  // Relies on the resources having been deleted above, as the book languages below do.
  n.book_rows = db.run("DELETE FROM resource_files WHERE resource_id NOT IN (SELECT id FROM resources)");
  // After the messages and chunks above: sources of either that is gone.
  n.message_sources = db.run(
      "DELETE FROM message_sources WHERE message_id NOT IN (SELECT id FROM messages) "
      "OR chunk_id NOT IN (SELECT id FROM chunks)");
  n.message_stops = db.run("DELETE FROM message_stops WHERE message_id NOT IN (SELECT id FROM messages)");
  n.label_heads = db.run("DELETE FROM message_label_heads WHERE message_id NOT IN (SELECT id FROM messages)");
  n.message_queries = db.run("DELETE FROM message_queries WHERE message_id NOT IN (SELECT id FROM messages)");
  n.book_languages = db.run("DELETE FROM book_languages WHERE resource_id NOT IN (SELECT id FROM resources) OR " + gone);
  n.query_planning = db.run("DELETE FROM course_query_planning WHERE " + gone);
  // After the chunks above, as the message sources.
  n.question_sources =
      db.run("DELETE FROM question_sources WHERE " + gone + " OR chunk_id NOT IN (SELECT id FROM chunks)");
  n.chunk_skips = db.run("DELETE FROM chunk_skips WHERE chunk_id NOT IN (SELECT id FROM chunks)");
  std::unordered_set<std::string> kept;  // the file names the remaining rows stand for
  auto st = db.query("SELECT f.resource_id, r.rtype FROM resource_files f JOIN resources r ON r.id = f.resource_id");
  // A type that book_ext does not know adds no name, since no file is stored for it.
  while (st.step())
    if (auto ext = book_ext(st.text("rtype"))) kept.insert(book_file_name(st.text("resource_id"), *ext));
  db.commit();
  // After the commit: a file goes only when no committed row names it.
  n.book_files = remove_books_except(store, kept);
  return n;
}

// ---- shared values ------------------------------------------------------------

std::string uid() {
  // One generator per thread, so concurrent calls need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uint64_t hi = rng(), lo = rng();
  // Replaces the 13th hex digit: 0x0123456789abcdef becomes 0x0123456789ab4def.
  hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  // Forces the top two bits to 10, so the 17th digit is 8, 9, a or b; a leading f becomes b.
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // RFC 4122 variant
  char buf[33];
  // Zero padding keeps the text at 32 digits even for small numbers; book_path refuses any other
  // length. The buffer adds one for the terminating zero.
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(hi),
                static_cast<unsigned long long>(lo));
  return buf;
}

std::optional<std::string> parse_clock(const char* env) {
  if (!env) return std::nullopt;
  const std::string_view form = "dddd-dd-dd dd:dd:dd";
  const std::string_view text = env;
  if (text.size() != form.size()) return std::nullopt;
  // In `form` a 'd' stands for any digit, and every other character must match itself. Only the
  // shape is tested, not whether such a date exists.
  for (std::size_t i = 0; i < form.size(); ++i)
    if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i]) return std::nullopt;
  return std::string(text);
}

std::string now_iso(const StoreOptions& options) {
  if (options.clock) return *options.clock;
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // The form of localtime that fills the caller's struct, since the shared one could be
  // overwritten by another thread.
  localtime_r(&t, &tm);
  char buf[32];
  // Local time without a zone, in the same 19-character shape that parse_clock accepts.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace tessaro::store
