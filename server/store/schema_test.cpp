// Numbered migrations: databases of every earlier shape end at the schema a new one
// gets; a failing migration and a newer database leave the file as they found it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server/store/db.h"
#include "tests/support/temp_db.h"

namespace tessaro::store {
namespace {

// What the start-up code ran before the schema had numbers, in the pieces that were
// added over time. It ignored the failure of each ALTER (the column was there already).
constexpr const char* SEVEN_TABLES =
    "CREATE TABLE IF NOT EXISTS courses (id TEXT PRIMARY KEY, name TEXT, desc TEXT, provider TEXT, "
    "base_url TEXT, api_key TEXT, model TEXT, temperature REAL DEFAULT 0.7, created_at TEXT);"
    "CREATE TABLE IF NOT EXISTS resources (id TEXT PRIMARY KEY, course_id TEXT, filename TEXT, rtype TEXT, "
    "added_at TEXT, chunk_count INTEGER DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS chunks (id INTEGER PRIMARY KEY AUTOINCREMENT, course_id TEXT, "
    "resource_id TEXT, text TEXT, chapter TEXT, page INTEGER);"
    "CREATE TABLE IF NOT EXISTS sessions (id TEXT PRIMARY KEY, course_id TEXT, mode TEXT, title TEXT, "
    "phase TEXT DEFAULT 'explain', chapter TEXT, created_at TEXT, updated_at TEXT);"
    "CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT, role TEXT, "
    "content TEXT, note_md TEXT, created_at TEXT);"
    "CREATE TABLE IF NOT EXISTS practice (id TEXT PRIMARY KEY, course_id TEXT, session_id TEXT, chapter TEXT, "
    "question TEXT, user_answer TEXT, feedback TEXT, score INTEGER, created_at TEXT);"
    "CREATE TABLE IF NOT EXISTS model_configs (id TEXT PRIMARY KEY, name TEXT, base_url TEXT, api_key TEXT, "
    "model TEXT, temperature REAL DEFAULT 0.7, provider TEXT DEFAULT '', created_at TEXT);";
// Each entry goes to a different table, so the order they are added in cannot change a table's
// column order. The shapes test picks entry i by bit i of its mask. The entries carry no
// semicolon; whoever joins them adds it.
constexpr const char* ADDED_COLUMNS[] = {
    "ALTER TABLE courses ADD COLUMN teaching_mode TEXT DEFAULT 'socratic'",
    "ALTER TABLE sessions ADD COLUMN teaching_mode TEXT DEFAULT 'socratic'",
    "ALTER TABLE practice ADD COLUMN chapter_scores TEXT",
};
// Kept apart from STOPS and REVIEW so that a shape can have these tables without those. SQLite
// drops IF NOT EXISTS from the text it stores but keeps what follows the table name as written, so
// the column lists must match the migrations' character for character.
constexpr const char* LATER_TABLES =
    "CREATE TABLE IF NOT EXISTS course_history_budget (course_id TEXT PRIMARY KEY, max_chars INTEGER);"
    "CREATE TABLE IF NOT EXISTS resource_files (resource_id TEXT PRIMARY KEY, size INTEGER, "
    "page_count INTEGER, sha256 TEXT);"
    "CREATE TABLE IF NOT EXISTS message_sources (message_id INTEGER, ord INTEGER, chunk_id INTEGER, "
    "PRIMARY KEY (message_id, ord));"
    "CREATE TABLE IF NOT EXISTS session_titles (session_id TEXT PRIMARY KEY, title TEXT);"
    "CREATE TABLE IF NOT EXISTS course_imports (course_id TEXT PRIMARY KEY, imported_at TEXT, source_name TEXT);";
constexpr const char* STOPS = "CREATE TABLE IF NOT EXISTS message_stops (message_id INTEGER PRIMARY KEY, reason TEXT);";
constexpr const char* INDEXES =
    "CREATE INDEX IF NOT EXISTS chunks_by_course ON chunks (course_id, id);"
    "CREATE INDEX IF NOT EXISTS chunks_by_chapter ON chunks (course_id, chapter, page);"
    "CREATE INDEX IF NOT EXISTS resources_by_course ON resources (course_id);"
    "CREATE INDEX IF NOT EXISTS sessions_by_course ON sessions (course_id);"
    "CREATE INDEX IF NOT EXISTS messages_by_session ON messages (session_id, id);"
    "CREATE INDEX IF NOT EXISTS practice_by_course ON practice (course_id);"
    "CREATE INDEX IF NOT EXISTS practice_by_time ON practice (course_id, created_at);";
// The unique index allows a question one card per course: ('c1', 'q') twice is refused, while
// ('c1', 'q') and ('c2', 'q') can both be stored.
constexpr const char* REVIEW =
    "CREATE TABLE IF NOT EXISTS review_cards (id TEXT PRIMARY KEY, course_id TEXT, question TEXT, chapters TEXT, "
    "last_score INTEGER, last_feedback TEXT, stability REAL, difficulty REAL, last_review TEXT, due TEXT, "
    "reps INTEGER DEFAULT 0, lapses INTEGER DEFAULT 0, prev_stability REAL, prev_difficulty REAL, "
    "prev_last_review TEXT, prev_due TEXT, prev_reps INTEGER, prev_lapses INTEGER, fuzz_seed INTEGER, "
    "suspended INTEGER DEFAULT 0, last_rating INTEGER DEFAULT 0, created_at TEXT);"
    "CREATE TABLE IF NOT EXISTS review_log (id INTEGER PRIMARY KEY AUTOINCREMENT, card_id TEXT, course_id TEXT, "
    "day TEXT, rating INTEGER, score INTEGER, first INTEGER);"
    "CREATE TABLE IF NOT EXISTS course_review_settings (course_id TEXT PRIMARY KEY, desired_retention REAL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS review_cards_by_question ON review_cards (course_id, question);"
    "CREATE INDEX IF NOT EXISTS review_cards_due ON review_cards (course_id, suspended, due);"
    "CREATE INDEX IF NOT EXISTS review_cards_recall ON review_cards (course_id, suspended, chapters, last_review, "
    "stability);"
    "CREATE INDEX IF NOT EXISTS review_log_by_course ON review_log (course_id, day);"
    "CREATE INDEX IF NOT EXISTS review_log_by_card ON review_log (card_id);";

// What migration 2 adds.
constexpr const char* LABEL_HEADS = "CREATE TABLE message_label_heads (message_id INTEGER PRIMARY KEY);";
// The step from version 2 to 3: the version 3 test builds its database with this piece, the
// version 2 tests without it. Plain CREATE fails when the name is taken, so the piece can run only
// once on a database.
constexpr const char* PLANNING =
    "CREATE TABLE book_languages (resource_id TEXT PRIMARY KEY, course_id TEXT, language TEXT);"
    "CREATE INDEX book_languages_by_course ON book_languages (course_id);"
    "CREATE TABLE course_query_planning (course_id TEXT PRIMARY KEY, mode TEXT, timeouts INTEGER DEFAULT 0);"
    "CREATE TABLE message_queries (message_id INTEGER PRIMARY KEY, queries TEXT, outcome TEXT);";
// What migration 4 adds.
constexpr const char* QUESTION_SOURCES =
    "CREATE TABLE question_sources (course_id TEXT, question TEXT, ord INTEGER, chunk_id INTEGER, chapter TEXT, "
    "created_at TEXT, PRIMARY KEY (course_id, question, ord));"
    "CREATE INDEX question_sources_by_time ON question_sources (course_id, created_at);"
    "CREATE INDEX question_sources_by_chunk ON question_sources (chunk_id);";
// What migration 5 adds.
constexpr const char* CHUNK_SKIPS = "CREATE TABLE chunk_skips (chunk_id INTEGER PRIMARY KEY, kind TEXT);";

// Returns a std::string so that the constants can be joined to it with +; two const char* cannot
// be added to each other.
std::string all_added_columns() {
  std::string sql;
  for (const char* s : ADDED_COLUMNS) sql += std::string(s) + ";";
  return sql;
}

// Every entry of sqlite_master and the columns of every table (name, type, default, key).
std::vector<std::string> schema_of(const Store& store) {
  Db db(store);
  std::vector<std::string> out;
  // Sorted by name, so the order in which two databases made their tables and indexes does not
  // count. The root page is not selected because it depends on that order. Indexes SQLite makes
  // itself for text primary keys are listed too, with a null sql.
  for (const Json& entry : db.all("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name")) {
    out.push_back(entry.dump());
    // Indexes and views are compared by their sqlite_master row alone. Columns stay in table
    // order, so a column in another place makes two lists differ.
    if (entry["type"] == "table")
      for (const Json& col : db.all("PRAGMA table_info(" + entry["name"].get<std::string>() + ")"))
        out.push_back("  " + col.dump());
  }
  return out;
}

// SQLite starts this number at 0, so a database from before the numbering reads as 0.
std::int64_t version_of(const Store& store) {
  Db db(store);
  return db.scalar("PRAGMA user_version").get<std::int64_t>();
}

// Read in binary and compared before and after init_db, this also catches changes to the file that
// no query would show.
std::string bytes_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void build(const Store& store, const std::string& sql) {
  Db db(store);
  db.exec(sql);
}

// Works in two directions. Eleven old shapes are filled with rows, brought up by init_db and
// compared with a new database; then a database made only from the constants above is compared
// with the same new one, which ties the constants to what the migrations create.
TEST(Schema, EveryEarlierShapeEndsAsANewDatabaseWithItsRows) {
  const tessaro::testing::TempDb fresh;
  struct Shape {
    std::string label, sql;
  };
  std::vector<Shape> shapes;
  // The seven tables with each combination of the columns added to them later.
  for (unsigned mask = 0; mask < 8; ++mask) {
    std::string sql = SEVEN_TABLES;
    // Mask 5 is binary 101, so courses and practice get their column and sessions does not. Masks
    // 0 and 7 give none and all three.
    for (unsigned i = 0; i < 3; ++i)
      if (mask & (1u << i)) sql += std::string(ADDED_COLUMNS[i]) + ";";
    shapes.push_back({"seven tables, added columns " + std::to_string(mask), sql});
  }
  // Leaves message_stops and everything in REVIEW for migration 1 to make.
  shapes.push_back({"before the stop marks and the review queue",
                    SEVEN_TABLES + all_added_columns() + LATER_TABLES + INDEXES});
  // One of the three columns, one of the seven indexes, and review_log without its indexes or
  // review_cards. A migration that took one object as proof that its whole group exists would fail
  // here. The review_log columns must be worded as in REVIEW, since a table that exists keeps its
  // stored text.
  shapes.push_back({"some later tables and indexes, not others",
                    SEVEN_TABLES + std::string(ADDED_COLUMNS[1]) + ";" + STOPS +
                        "CREATE INDEX IF NOT EXISTS chunks_by_course ON chunks (course_id, id);"
                        "CREATE TABLE review_log (id INTEGER PRIMARY KEY AUTOINCREMENT, card_id TEXT, "
                        "course_id TEXT, day TEXT, rating INTEGER, score INTEGER, first INTEGER);"});
  // All that migration 1 is responsible for, used twice: as the shape in which it finds nothing
  // missing, and below for the comparison with a new database.
  const std::string unnumbered = SEVEN_TABLES + std::string(LATER_TABLES) + STOPS + all_added_columns() + INDEXES + REVIEW;
  shapes.push_back({"the last unnumbered start-up code", unnumbered});

  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.label);
    // With false the database has not been through init_db, so the names that the shapes create
    // are still free.
    const tessaro::testing::TempDb old(false);
    build(old.store(), shape.sql +
                           "INSERT INTO courses (id, name) VALUES ('c1', 'old');"
                           "INSERT INTO messages (id, session_id, content) VALUES (7, 's1', 'hi');"
                           "INSERT INTO model_configs (id, name) VALUES ('m1', 'cfg');");
    init_db(old.store());
    EXPECT_EQ(schema_of(old.store()), schema_of(fresh.store()));
    EXPECT_EQ(version_of(old.store()), SCHEMA_VERSION);
    Db db(old.store());
    // The mode comes from the column default either way: with bit 0 of the mask set the insert
    // filled it in, otherwise adding the column gives the old row that default. value_or turns a
    // lost row into a null that fails the comparison.
    EXPECT_EQ(db.one("SELECT name, teaching_mode FROM courses").value_or(Json()), (Json{{"name", "old"}, {"teaching_mode", "socratic"}}));
    EXPECT_EQ(db.one("SELECT name, provider FROM model_configs").value_or(Json()), (Json{{"name", "cfg"}, {"provider", ""}}));
    // The id column is AUTOINCREMENT, so the row after 7 must get 8. A migration that lost the old
    // row would give another list.
    db.run("INSERT INTO messages (session_id, content) VALUES ('s1', 'next')");
    EXPECT_EQ(db.scalar("SELECT group_concat(id) FROM messages ORDER BY id"), "7,8");
  }

  // What the unnumbered code made of an empty file is what the first migration makes of
  // one (the later migrations' tables aside).
  const tessaro::testing::TempDb made_before(false);
  // The pieces stand in migration order, 1 to 5. A new migration that changes the schema needs its
  // piece added here, or the comparison below fails. The version stays 0, which schema_of does not
  // look at.
  build(made_before.store(), "BEGIN;" + unnumbered + LABEL_HEADS + PLANNING + QUESTION_SOURCES + CHUNK_SKIPS + "COMMIT;");
  EXPECT_EQ(schema_of(made_before.store()), schema_of(fresh.store()));
  init_db(fresh.store());  // once more: nothing to do
  EXPECT_EQ(schema_of(made_before.store()), schema_of(fresh.store()));
  EXPECT_EQ(Db(fresh.store()).scalar("PRAGMA journal_mode"), "wal");
}

// A database of version 1 gets the label-head marks' table and keeps its rows.
TEST(Schema, VersionOneGainsTheLabelHeadsTable) {
  const tessaro::testing::TempDb fresh;
  const tessaro::testing::TempDb old(false);
  // The number tells init_db that migration 1 is done, so migration 2 is the first to run.
  build(old.store(), SEVEN_TABLES + std::string(LATER_TABLES) + STOPS + all_added_columns() + INDEXES + REVIEW +
                         "INSERT INTO messages (id, session_id, content) VALUES (7, 's1', 'hi');"
                         "PRAGMA user_version=1;");
  // The table is absent beforehand, so the insert below can only work because of init_db.
  EXPECT_TRUE(Db(old.store()).all("SELECT 1 FROM sqlite_master WHERE name='message_label_heads'").empty());
  init_db(old.store());
  EXPECT_EQ(version_of(old.store()), SCHEMA_VERSION);
  EXPECT_EQ(schema_of(old.store()), schema_of(fresh.store()));
  Db db(old.store());
  db.run("INSERT INTO message_label_heads (message_id) VALUES (7)");
  EXPECT_EQ(db.scalar("SELECT content FROM messages WHERE id=7"), "hi");
}

// Books stored before languages were known get theirs from their chunks' text.
TEST(Schema, VersionTwoFindsTheLanguagesOfStoredBooks) {
  const tessaro::testing::TempDb old(false);
  // All three file names are in Latin letters, so they do not give the Chinese book away. 'zh' has
  // two chunks, the first mixing Chinese with a command in Latin letters, and 'none' has no chunk
  // at all.
  build(old.store(), SEVEN_TABLES + std::string(LATER_TABLES) + STOPS + all_added_columns() + INDEXES + REVIEW +
                         LABEL_HEADS +
                         "INSERT INTO resources (id, course_id, filename) VALUES ('en', 'c1', 'R-intro.pdf'), "
                         "('zh', 'c1', 'lshort.pdf'), ('none', 'c1', 'empty.txt');"
                         "INSERT INTO chunks (course_id, resource_id, text) VALUES ('c1', 'en', 'Vectors and "
                         "assignment'), ('c1', 'zh', '文档类 \\documentclass'), ('c1', 'zh', '宏包与命令');"
                         "PRAGMA user_version=2;");
  init_db(old.store());
  EXPECT_EQ(version_of(old.store()), SCHEMA_VERSION);
  // With no text to go by, 'none' ends as "en" instead of being left out. Its course_id can only
  // come from resources, as it has no chunks.
  EXPECT_EQ(Db(old.store()).all("SELECT resource_id, course_id, language FROM book_languages ORDER BY resource_id"),
            (std::vector<Json>{{{"resource_id", "en"}, {"course_id", "c1"}, {"language", "en"}},
                               {{"resource_id", "none"}, {"course_id", "c1"}, {"language", "en"}},
                               {{"resource_id", "zh"}, {"course_id", "c1"}, {"language", "zh"}}}));
}

// A database of version 3 gets the table of generated questions' excerpts and keeps its rows.
TEST(Schema, VersionThreeGainsTheQuestionSourcesTable) {
  const tessaro::testing::TempDb fresh;
  const tessaro::testing::TempDb old(false);
  // The pieces must agree with the number: at 3, the tables of migrations 2 and 3 are taken as
  // present, and a missing one would show in the comparison with the new database.
  build(old.store(), SEVEN_TABLES + std::string(LATER_TABLES) + STOPS + all_added_columns() + INDEXES + REVIEW +
                         LABEL_HEADS + PLANNING +
                         "INSERT INTO courses (id, name) VALUES ('c1', 'old');"
                         "INSERT INTO message_label_heads (message_id) VALUES (7);"
                         "PRAGMA user_version=3;");
  init_db(old.store());
  EXPECT_EQ(version_of(old.store()), SCHEMA_VERSION);
  EXPECT_EQ(schema_of(old.store()), schema_of(fresh.store()));
  Db db(old.store());
  db.run("INSERT INTO question_sources (course_id, question, ord, chunk_id) VALUES ('c1', 'q', 0, 1)");
  EXPECT_EQ(db.scalar("SELECT name FROM courses WHERE id='c1'"), "old");
  EXPECT_EQ(db.scalar("SELECT message_id FROM message_label_heads"), 7);
}

// A database of version 2 gets the marks of the contents and index chunks it holds
// already; the chunks themselves stay as they were.
TEST(Schema, VersionTwoMarksItsContentsAndIndexChunks) {
  const tessaro::testing::TempDb fresh;
  const tessaro::testing::TempDb old(false);
  // Chunk 1 has dot leaders and section numbers, chunk 2 terms followed by page numbers, and chunk
  // 3 is prose. The 12 of chunk 4 is stored as the text '12' because the column has TEXT affinity,
  // and chunk 5 is NULL, so the marking has to get past a very short text and a missing one.
  build(old.store(),
        SEVEN_TABLES + std::string(LATER_TABLES) + STOPS + all_added_columns() + INDEXES + REVIEW + LABEL_HEADS +
            "INSERT INTO chunks (id, course_id, text) VALUES "
            "(1, 'c1', 'i Table of Contents Preface . . . . . . . 1 1 Introduction . . . . . . . 2 "
            "1.1 The R environment . . . . . . 2 1.2 Related software . . . . . . 2'), "
            "(2, 'c1', 'Index abline, 71 ace, 67 add1, 60 anova, 58, 60 aov, 59 aperm, 24 array, 22'), "
            "(3, 'c1', 'An array can be considered as a multiply subscripted collection of data entries.'), "
            "(4, 'c1', 12), (5, 'c1', NULL);"
            "PRAGMA user_version=2;");
  init_db(old.store());
  EXPECT_EQ(version_of(old.store()), SCHEMA_VERSION);
  EXPECT_EQ(schema_of(old.store()), schema_of(fresh.store()));
  Db db(old.store());
  // A chunk that is neither contents nor index gets no row at all, so 3, 4 and 5 are absent here.
  EXPECT_EQ(db.all("SELECT chunk_id, kind FROM chunk_skips ORDER BY chunk_id"),
            (std::vector<Json>{{{"chunk_id", 1}, {"kind", "contents"}}, {{"chunk_id", 2}, {"kind", "index"}}}));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM chunks"), 5);
}

// A database that is up to date needs no write to be prepared: one that cannot be
// written still starts.
TEST(Schema, UpToDateDatabaseIsPreparedWithoutAWrite) {
  const tessaro::testing::TempDb prepared;
  // A second Store on the same file, opened read-only. The read-only case of the next test shows
  // that such a store does fail when there is a migration to run.
  EXPECT_NO_THROW(init_db(Store(prepared.store().path(), Store::Access::read_only)));
}

// Each case starts at version 0 and fails in migration 1 by a different route. Whatever that
// migration did before the failure has to be undone, which the byte comparison checks.
TEST(Schema, FailingMigrationLeavesTheFileAsItWas) {
  // IF NOT EXISTS passes silently over a view with the table's name, so the first cause is not an
  // SQLite message. The second is: an index may not take a table's name, even with IF NOT EXISTS.
  // The third matches SQLite's "attempt to write a readonly database".
  const struct {
    const char* label;
    std::string sql;
    Store::Access access;
    const char* cause;
  } cases[] = {
      {"a view where a table belongs",
       SEVEN_TABLES + all_added_columns() + LATER_TABLES + "CREATE VIEW review_cards AS SELECT id FROM practice;",
       Store::Access::read_write, "review_cards is a view, not a table"},
      {"a table where an index belongs", SEVEN_TABLES + std::string("CREATE TABLE practice_by_time (x);"),
       Store::Access::read_write, "already a table named practice_by_time"},
      {"a database that cannot be written", SEVEN_TABLES, Store::Access::read_only, "readonly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const tessaro::testing::TempDb old(false);
    build(old.store(), c.sql + "INSERT INTO courses (id) VALUES ('c1');");
    const std::string bytes = bytes_of(old.store().path());
    try {
      init_db(Store(old.store().path(), c.access));
      ADD_FAILURE() << "no failure";
    } catch (const MigrationFailed& e) {
      EXPECT_EQ(e.version, 1);
      const std::string what = e.what();
      // rfind with start 0 can only match at position 0, so this asks whether the text begins with
      // the prefix. The cause comes after it and is searched for separately.
      EXPECT_EQ(what.rfind("migration 1 (tables, columns and indexes) failed; the database is as it was before it: ", 0), 0u)
          << what;
      EXPECT_NE(what.find(c.cause), std::string::npos) << what;
    }
    // The == inside EXPECT_TRUE keeps a failure from printing two whole database files.
    EXPECT_TRUE(bytes_of(old.store().path()) == bytes);
    EXPECT_EQ(version_of(old.store()), 0);
  }
}

TEST(Schema, NewerOrForeignVersionIsRefusedUntouched) {
  // One number above the known range and one below zero. Although -1 is less than SCHEMA_VERSION,
  // it must be refused with the same exception, not treated as an old database to migrate.
  for (const int version : {SCHEMA_VERSION + 6, -1}) {
    SCOPED_TRACE(version);
    const tessaro::testing::TempDb newer(false);
    build(newer.store(), SEVEN_TABLES + std::string("PRAGMA user_version=") + std::to_string(version) + ";");
    const std::string bytes = bytes_of(newer.store().path());
    try {
      init_db(newer.store());
      ADD_FAILURE() << "no failure";
    } catch (const SchemaTooNew& e) {
      EXPECT_EQ(e.found, version);
      EXPECT_EQ(std::string(e.what()), newer.store().path().string() + " has schema version " +
                                           std::to_string(version) + "; this program knows up to " +
                                           std::to_string(SCHEMA_VERSION));
    }
    EXPECT_TRUE(bytes_of(newer.store().path()) == bytes);
  }
}

}  // namespace
}  // namespace tessaro::store
