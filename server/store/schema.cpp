// The schema of the tutor database and the numbered migrations that bring a database
// of any earlier shape to it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "server/retrieval/list_pages.h"
#include "server/store/book_languages.h"
#include "server/store/db.h"

namespace tessaro::store {
namespace {

// A table as it stands: its columns in storage order, each "name TYPE [constraints]"
// as written in its CREATE statement, and a table constraint after them, if any.
struct Table {
  std::string_view name;
  std::vector<std::string_view> columns;
  std::string_view constraint = {};
};

// Written as these definitions, a new table reads back from sqlite_master exactly as
// one created without its later columns and then given them by ADD COLUMN.
const std::vector<Table>& tables() {
  static const std::vector<Table> all = {
      {"courses",
       {"id TEXT PRIMARY KEY", "name TEXT", "desc TEXT", "provider TEXT", "base_url TEXT", "api_key TEXT", "model TEXT",
        "temperature REAL DEFAULT 0.7", "created_at TEXT", "teaching_mode TEXT DEFAULT 'socratic'"}},
      {"resources",
       {"id TEXT PRIMARY KEY", "course_id TEXT", "filename TEXT", "rtype TEXT", "added_at TEXT",
        "chunk_count INTEGER DEFAULT 0"}},
      {"chunks",
       {"id INTEGER PRIMARY KEY AUTOINCREMENT", "course_id TEXT", "resource_id TEXT", "text TEXT", "chapter TEXT",
        "page INTEGER"}},
      {"sessions",
       {"id TEXT PRIMARY KEY", "course_id TEXT", "mode TEXT", "title TEXT", "phase TEXT DEFAULT 'explain'",
        "chapter TEXT", "created_at TEXT", "updated_at TEXT", "teaching_mode TEXT DEFAULT 'socratic'"}},
      {"messages",
       {"id INTEGER PRIMARY KEY AUTOINCREMENT", "session_id TEXT", "role TEXT", "content TEXT", "note_md TEXT",
        "created_at TEXT"}},
      {"practice",
       {"id TEXT PRIMARY KEY", "course_id TEXT", "session_id TEXT", "chapter TEXT", "question TEXT",
        "user_answer TEXT", "feedback TEXT", "score INTEGER", "created_at TEXT", "chapter_scores TEXT"}},
      {"model_configs",
       {"id TEXT PRIMARY KEY", "name TEXT", "base_url TEXT", "api_key TEXT", "model TEXT",
        "temperature REAL DEFAULT 0.7", "provider TEXT DEFAULT ''", "created_at TEXT"}},
      // Settings added since, each in a table of its own so the rows above keep their columns.
      {"course_history_budget", {"course_id TEXT PRIMARY KEY", "max_chars INTEGER"}},
      // The stored original of a resource (book_files.h).
      {"resource_files", {"resource_id TEXT PRIMARY KEY", "size INTEGER", "page_count INTEGER", "sha256 TEXT"}},
      // The chunks a tutor message was given, in the order the model saw them.
      {"message_sources", {"message_id INTEGER", "ord INTEGER", "chunk_id INTEGER"}, "PRIMARY KEY (message_id, ord)"},
      // The learner's own name for a session; the stored title stays what the session
      // detail and the export show.
      {"session_titles", {"session_id TEXT PRIMARY KEY", "title TEXT"}},
      // Courses made by importing a bundle, with the name the bundle gave them.
      {"course_imports", {"course_id TEXT PRIMARY KEY", "imported_at TEXT", "source_name TEXT"}},
      // Tutor messages whose stream ended before the answer did: the learner left
      // ('stopped') or the service broke off ('cut'); the stored text is what arrived.
      {"message_stops", {"message_id INTEGER PRIMARY KEY", "reason TEXT"}},
      // The review queue: a card per answered question of a course with its schedule (and
      // the schedule before its last review, which an override of the rating starts from),
      // a row per review for the retention over time, and a course's desired retention.
      {"review_cards",
       {"id TEXT PRIMARY KEY", "course_id TEXT", "question TEXT", "chapters TEXT", "last_score INTEGER",
        "last_feedback TEXT", "stability REAL", "difficulty REAL", "last_review TEXT", "due TEXT",
        "reps INTEGER DEFAULT 0", "lapses INTEGER DEFAULT 0", "prev_stability REAL", "prev_difficulty REAL",
        "prev_last_review TEXT", "prev_due TEXT", "prev_reps INTEGER", "prev_lapses INTEGER", "fuzz_seed INTEGER",
        "suspended INTEGER DEFAULT 0", "last_rating INTEGER DEFAULT 0", "created_at TEXT"}},
      {"review_log",
       {"id INTEGER PRIMARY KEY AUTOINCREMENT", "card_id TEXT", "course_id TEXT", "day TEXT", "rating INTEGER",
        "score INTEGER", "first INTEGER"}},
      {"course_review_settings", {"course_id TEXT PRIMARY KEY", "desired_retention REAL"}},
  };
  return all;
}

constexpr const char* INDEXES =
    // Lookups by course and by session; without these every one scans its whole table.
    "CREATE INDEX IF NOT EXISTS chunks_by_course ON chunks (course_id, id);"
    // The chapter catalogues read this alone, never the chunks' text; a chapter's first
    // chunks come from it in page order.
    "CREATE INDEX IF NOT EXISTS chunks_by_chapter ON chunks (course_id, chapter, page);"
    "CREATE INDEX IF NOT EXISTS resources_by_course ON resources (course_id);"
    "CREATE INDEX IF NOT EXISTS sessions_by_course ON sessions (course_id);"
    "CREATE INDEX IF NOT EXISTS messages_by_session ON messages (session_id, id);"
    "CREATE INDEX IF NOT EXISTS practice_by_course ON practice (course_id);"
    // Read backwards, newest first with the latest stored first: a page of the attempts
    // list is a short walk, at any offset, instead of a sort of the course's history.
    "CREATE INDEX IF NOT EXISTS practice_by_time ON practice (course_id, created_at);"
    // One card per question of a course; the due list and the forecast are a range
    // of this index, not a scan of the course's cards.
    "CREATE UNIQUE INDEX IF NOT EXISTS review_cards_by_question ON review_cards (course_id, question);"
    "CREATE INDEX IF NOT EXISTS review_cards_due ON review_cards (course_id, suspended, due);"
    // Holds all the recall per chapter reads, so the statistics never touch the cards' text.
    "CREATE INDEX IF NOT EXISTS review_cards_recall ON review_cards (course_id, suspended, chapters, last_review, "
    "stability);"
    "CREATE INDEX IF NOT EXISTS review_log_by_course ON review_log (course_id, day);"
    "CREATE INDEX IF NOT EXISTS review_log_by_card ON review_log (card_id);";

std::string_view column_name(std::string_view definition) { return definition.substr(0, definition.find(' ')); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Creates the table when nothing has its name, and adds each column it lacks, at the
// end as SQLite adds columns: a table that exists keeps its layout and its rows, which
// get a new column's default. Another kind of object of the same name (a view) fails.
void reconcile(Db& db, const Table& t) {
  const std::string name(t.name);
  const Json kind = db.scalar("SELECT type FROM main.sqlite_master WHERE lower(name)=lower(?)", name);
  if (kind.is_null()) {
    std::string sql = "CREATE TABLE " + name + " (";
    for (std::size_t i = 0; i < t.columns.size(); ++i) sql += (i ? ", " : "") + std::string(t.columns[i]);
    if (!t.constraint.empty()) sql += ", " + std::string(t.constraint);
    db.exec(sql + ")");
    return;
  }
  if (kind != "table") {
    const std::string type = kind.get<std::string>();
    throw std::runtime_error(name + " is " + (type == "index" ? "an " : "a ") + type + ", not a table");
  }
  std::unordered_set<std::string> have;  // SQLite's column names ignore case
  for (const Json& col : db.all("PRAGMA main.table_info(" + name + ")")) have.insert(lower(col["name"].get<std::string>()));
  for (std::string_view column : t.columns)
    if (!have.count(lower(column_name(column)))) db.exec("ALTER TABLE " + name + " ADD COLUMN " + std::string(column));
}

// Every table, column and index of the unnumbered schema, whatever part of it a
// database already has: made by the start-up code before the schema had numbers, by
// another program from the same table layout, or nothing at all.
void adopt_unnumbered_schema(Db& db) {
  for (const Table& t : tables()) reconcile(db, t);
  db.exec(INDEXES);
}

// Each migration takes a database from the version before it to its own and, once
// released, never changes: a later change to the schema is a new function at the end
// of MIGRATIONS with SCHEMA_VERSION one higher, so that every database, whatever version
// it stands at, takes the same steps as a new one.
struct Migration {
  int version;       // user_version once it has run
  const char* name;  // for the message when it fails
  void (*run)(Db&);
};

// Tutor messages whose context heads named books and printed page labels, so that the
// page reads their citations' pages as printed labels (older replies' cite PDF pages).
void add_message_label_heads(Db& db) {
  db.exec("CREATE TABLE IF NOT EXISTS message_label_heads (message_id INTEGER PRIMARY KEY)");
}

// What planning the search of tutor turns needs: each book's language (found from the
// text of the books already stored), a course's planning setting with its run of timed-out
// exchanges, and the queries a turn was answered with.
void add_search_planning(Db& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS book_languages (resource_id TEXT PRIMARY KEY, course_id TEXT, language TEXT);"
      "CREATE INDEX IF NOT EXISTS book_languages_by_course ON book_languages (course_id);"
      "CREATE TABLE IF NOT EXISTS course_query_planning (course_id TEXT PRIMARY KEY, mode TEXT, "
      "timeouts INTEGER DEFAULT 0);"
      "CREATE TABLE IF NOT EXISTS message_queries (message_id INTEGER PRIMARY KEY, queries TEXT, outcome TEXT);");
  fill_book_languages(db);
}

// The excerpts each generated question was written from, in the order the model saw
// them, so that grading it reads the same pages; the day's rows count the questions
// generated for each chapter.
void add_question_sources(Db& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS question_sources (course_id TEXT, question TEXT, ord INTEGER, chunk_id INTEGER, "
      "chapter TEXT, created_at TEXT, PRIMARY KEY (course_id, question, ord));"
      "CREATE INDEX IF NOT EXISTS question_sources_by_time ON question_sources (course_id, created_at);"
      "CREATE INDEX IF NOT EXISTS question_sources_by_chunk ON question_sources (chunk_id);");
}

// Chunks of a book's table of contents or index ('contents', 'index'): they match
// nearly every query, so retrieval passes over them. Marks the chunks stored so far, as
// ingestion marks new ones.
void add_chunk_skips(Db& db) {
  db.exec("CREATE TABLE IF NOT EXISTS chunk_skips (chunk_id INTEGER PRIMARY KEY, kind TEXT)");
  auto st = db.query("SELECT id, text FROM chunks WHERE typeof(text)='text'");
  while (st.step()) {
    if (const auto kind = retrieval::list_page_kind(st.text("text")))
      db.run("INSERT OR REPLACE INTO chunk_skips (chunk_id, kind) VALUES (?, ?)", st.integer("id"),
             retrieval::list_page_name(*kind));
  }
}

constexpr Migration MIGRATIONS[] = {
    {1, "tables, columns and indexes", adopt_unnumbered_schema},
    {2, "label heads of tutor messages", add_message_label_heads},
    {3, "search planning", add_search_planning},
    {4, "excerpts of generated questions", add_question_sources},
    {5, "contents and index chunks", add_chunk_skips},
};
static_assert(std::size(MIGRATIONS) == SCHEMA_VERSION, "one migration per schema version, in order");

int user_version(Db& db) { return static_cast<int>(db.scalar("PRAGMA user_version").get<std::int64_t>()); }

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

std::string failure_text(const Migration& m, const std::string& cause) {
  return "migration " + std::to_string(m.version) + " (" + m.name +
         ") failed; the database is as it was before it: " + one_line(cause);
}

}  // namespace

SchemaTooNew::SchemaTooNew(const std::filesystem::path& db_file, int found_version)
    : std::runtime_error(db_file.string() + " has schema version " + std::to_string(found_version) +
                         "; this program knows up to " + std::to_string(SCHEMA_VERSION)),
      found(found_version) {}

MigrationFailed::MigrationFailed(int version_, const std::string& message)
    : std::runtime_error(message), version(version_) {}

void init_db(const Store& store) {
  Db db(store);
  // Read outside any transaction: an up-to-date database, even one that cannot be
  // written, is prepared without a write.
  int at = user_version(db);
  while (at >= 0 && at < SCHEMA_VERSION) {
    const Migration& m = MIGRATIONS[at];
    // A failure leaves the transaction open; the connection's end rolls it back.
    try {
      db.exec("BEGIN IMMEDIATE");
      // Under the write lock: a server starting beside this one may have run it meanwhile.
      if (user_version(db) == at) {
        m.run(db);
        db.exec("PRAGMA user_version=" + std::to_string(m.version));
      }
      db.commit();
    } catch (const DiskFull& e) {
      throw DiskFull(failure_text(m, e.what()));  // start-up tries again with the reserve's room
    } catch (const std::exception& e) {
      throw MigrationFailed(m.version, failure_text(m, e.what()));
    }
    at = user_version(db);
  }
  if (at != SCHEMA_VERSION) throw SchemaTooNew(store.path(), at);
  // After the migrations, so that a failing one leaves the file as it found it. The mode
  // is stored in the database file and lasts; where it cannot be had, the default does.
  try {
    db.exec("PRAGMA journal_mode=WAL");
  } catch (const std::exception&) {
  }
}

}  // namespace tessaro::store
