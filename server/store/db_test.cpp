/*
 * Runs the store's connection, schema, sweep, disk-space, id and clock code against real SQLite
 * files in temporary folders. The database tests write rows through one Db, let it close, and
 * check what a later connection reads, so what they see is what was committed. The sweep tests
 * follow one path: init_db, rows planted beside a course that exists and one that does not,
 * sweep_orphans, its counts, the survivors, and a second sweep that must find nothing. The reserve
 * tests add a Reserve file in the same folder and bring on a lack of space with a page limit
 * instead of a full disk.
 */
#include "server/store/db.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/temp_db.h"

#include "server/store/reserve.h"

namespace tessaro::store {
namespace {

// An empty folder and a store for it; each test prepares the database itself.
class DbTest : public ::testing::Test {
 protected:
  const Store& store() const { return temp_.store(); }
  std::vector<std::string> columns(const std::string& table) {
    Db db(store());
    std::vector<std::string> cols;
    for (const auto& r : db.all("PRAGMA table_info(" + table + ")")) cols.push_back(r["name"]);
    return cols;
  }
  // Must stay declared before dir_: members are initialized in declaration order, and dir_ is a
  // reference taken from temp_.
  tessaro::testing::TempDb temp_{false};
  const std::filesystem::path& dir_ = temp_.dir();
};

// A write for a course holds the write lock from its first statement, so a deletion
// cannot commit between the existence check and the writes.
TEST_F(DbTest, CourseWriteSeesTheCourseUnderTheWriteLock) {
  init_db(store());
  {
    Db db(store());
    db.run("INSERT INTO courses (id) VALUES ('c1')");
    // Without this the row would roll back at the closing brace and begin_course_write below would
    // answer false.
    db.commit();
  }
  Db writer(store());
  ASSERT_TRUE(begin_course_write(writer, "c1"));
  Db other(store());
  // Replaces the 30 s busy timeout that Db sets. The lock is held by writer in this same thread,
  // so waiting could never help and would just delay the expected failure.
  sqlite3_busy_timeout(other.raw(), 0);
  EXPECT_THROW(other.run("DELETE FROM courses WHERE id='c1'"), std::runtime_error);  // locked out
  // Ends the write transaction and so frees the lock. The next begin_course_write needs that lock
  // even for a course that does not exist, and would otherwise wait out its busy timeout.
  writer.commit();
  Db late(store());
  EXPECT_FALSE(begin_course_write(late, "nosuch"));
}

// Covers the tables tied to a course directly, and the messages and skip marks that hang on a
// swept session or chunk. A NULL course_id counts as naming no course.
TEST_F(DbTest, SweepRemovesRowsOfCoursesThatAreGone) {
  init_db(store());
  {
    Db db(store());
    // exec stands outside the implicit transaction, so each of these statements commits by itself
    // and the block needs no commit().
    db.exec(
        "INSERT INTO courses (id) VALUES ('kept');"
        "INSERT INTO chunks (id, course_id, resource_id, text) VALUES (1, 'kept', 'no-such-resource', 'a'), "
        "(2, 'gone', 'r', 'b'), (3, NULL, 'r', 'c');"
        "INSERT INTO chunk_skips (chunk_id, kind) VALUES (1, 'contents'), (2, 'index'), (3, 'index'), (99, 'index');"
        "INSERT INTO resources (id, course_id) VALUES ('r1', 'kept'), ('r2', 'gone');"
        "INSERT INTO sessions (id, course_id) VALUES ('s1', 'kept'), ('s2', 'gone');"
        "INSERT INTO messages (session_id, content) VALUES ('s1', 'x'), ('s2', 'y'), ('s2', 'z'), "
        "('no-such-session', 'w');"
        "INSERT INTO practice (id, course_id) VALUES ('p1', 'kept'), ('p2', 'gone');"
        "INSERT INTO course_history_budget (course_id, max_chars) VALUES ('kept', 5000), ('gone', 6000);");
  }
  const SweepCounts n = sweep_orphans(store());
  // Chunk 2 names a course that is gone and chunk 3 names none. Chunk 1 stays although its
  // resource has no row, because its course exists.
  EXPECT_EQ(n.chunks, 2);
  EXPECT_EQ(n.resources, 1);
  EXPECT_EQ(n.sessions, 1);
  // These are y and z, the messages of the swept session s2. The message w stays: its session id
  // has no row, but it is not a session that this sweep removed.
  EXPECT_EQ(n.messages, 2);
  EXPECT_EQ(n.practice, 1);
  EXPECT_EQ(n.history_budgets, 1);
  EXPECT_EQ(n.chunk_skips, 3);  // the marks of the swept chunks, and the one without chunk
  Db db(store());
  EXPECT_EQ(db.scalar("SELECT group_concat(chunk_id) FROM chunk_skips"), "1");
  EXPECT_EQ(db.scalar("SELECT group_concat(course_id) FROM course_history_budget"), "kept");
  EXPECT_EQ(db.scalar("SELECT group_concat(text) FROM chunks").get<std::string>(), "a");
  EXPECT_EQ(db.scalar("SELECT group_concat(content) FROM messages ORDER BY id").get<std::string>(), "x,w");
  // total() adds up all the counters, so 0 shows that the first sweep left nothing half removed,
  // such as a mark whose chunk went in the same run.
  EXPECT_EQ(sweep_orphans(store()).total(), 0);
}

// Display titles follow their session, stop and label-head marks their message, import
// records their course.
TEST_F(DbTest, SweepRemovesTitlesStopsAndImportRecordsLeftBehind) {
  init_db(store());
  {
    Db db(store());
    db.exec(
        "INSERT INTO courses (id) VALUES ('kept');"
        "INSERT INTO sessions (id, course_id) VALUES ('s1', 'kept'), ('s2', 'gone');"
        "INSERT INTO session_titles (session_id, title) VALUES ('s1', 'a'), ('s2', 'b'), ('no-row', 'c');"
        "INSERT INTO messages (id, session_id, role) VALUES (1, 's1', 'tutor'), (2, 's2', 'tutor');"
        "INSERT INTO message_stops (message_id, reason) VALUES (1, 'stopped'), (2, 'cut'), (99, 'stopped');"
        "INSERT INTO message_label_heads (message_id) VALUES (1), (2), (99);"
        "INSERT INTO course_imports (course_id, source_name) VALUES ('kept', 'k'), ('gone', 'g');");
  }
  const SweepCounts n = sweep_orphans(store());
  // The title of s2 goes because its session is swept in this same run; the title of no-row never
  // had a session. The sweep must therefore look at titles after it has dealt with sessions, or
  // count both causes at once.
  EXPECT_EQ(n.session_titles, 2);
  EXPECT_EQ(n.message_stops, 2);  // the swept session's message's, and the one without message
  EXPECT_EQ(n.label_heads, 2);
  EXPECT_EQ(n.course_imports, 1);
  Db db(store());
  EXPECT_EQ(db.scalar("SELECT group_concat(title) FROM session_titles"), "a");
  EXPECT_EQ(db.scalar("SELECT group_concat(message_id) FROM message_stops"), "1");
  EXPECT_EQ(db.scalar("SELECT group_concat(message_id) FROM message_label_heads"), "1");
  EXPECT_EQ(db.scalar("SELECT group_concat(source_name) FROM course_imports"), "k");
  EXPECT_EQ(sweep_orphans(store()).total(), 0);
}

// The review queue follows its course.
TEST_F(DbTest, SweepRemovesReviewRowsOfCoursesThatAreGone) {
  init_db(store());
  {
    Db db(store());
    db.exec(
        "INSERT INTO courses (id) VALUES ('kept');"
        "INSERT INTO review_cards (id, course_id, question) VALUES ('c1', 'kept', 'a'), ('c2', 'gone', 'b'), "
        "('c3', NULL, 'c');"
        "INSERT INTO review_log (card_id, course_id) VALUES ('c1', 'kept'), ('c2', 'gone'), ('c2', 'gone');"
        "INSERT INTO course_review_settings (course_id, desired_retention) VALUES ('kept', 0.8), ('gone', 0.9);");
  }
  const SweepCounts n = sweep_orphans(store());
  // Card c2 belongs to a course that is gone, and c3 has a NULL course.
  EXPECT_EQ(n.review_cards, 2);
  // Counts log rows, not cards: the two reviews are both of card c2.
  EXPECT_EQ(n.review_log, 2);
  EXPECT_EQ(n.review_settings, 1);
  Db db(store());
  EXPECT_EQ(db.scalar("SELECT group_concat(id) FROM review_cards"), "c1");
  EXPECT_EQ(db.scalar("SELECT group_concat(card_id) FROM review_log"), "c1");
  EXPECT_EQ(db.scalar("SELECT group_concat(course_id) FROM course_review_settings"), "kept");
  EXPECT_EQ(sweep_orphans(store()).total(), 0);
}

// The excerpts of generated questions follow their course and their chunk.
TEST_F(DbTest, SweepRemovesQuestionSourcesOfCoursesOrChunksThatAreGone) {
  init_db(store());
  {
    Db db(store());
    // Each doomed row tests a cause: the second has a living course but no chunk 99, the third has
    // a course that is gone, and the fourth has a living chunk but a NULL course. Losing either
    // parent is enough for removal.
    db.exec(
        "INSERT INTO courses (id) VALUES ('kept');"
        "INSERT INTO chunks (id, course_id, text) VALUES (1, 'kept', 'a'), (2, 'gone', 'b');"
        "INSERT INTO question_sources (course_id, question, ord, chunk_id) VALUES ('kept', 'q', 0, 1), "
        "('kept', 'q', 1, 99), ('gone', 'q', 0, 2), (NULL, 'q', 0, 1);");
  }
  const SweepCounts n = sweep_orphans(store());
  EXPECT_EQ(n.question_sources, 3);  // the chunk that is gone, the course that is gone, no course
  Db db(store());
  EXPECT_EQ(db.scalar("SELECT group_concat(course_id || ':' || chunk_id) FROM question_sources"), "kept:1");
  EXPECT_EQ(sweep_orphans(store()).total(), 0);
}

// Originals: a row whose resource is gone goes, and so does every old file of ours that
// no remaining row names; the file of a living resource stays.
TEST_F(DbTest, SweepRemovesOriginalsNoRowNames) {
  init_db(store());
  // Both ids have the form uid() gives, 32 lower-case hex digits, so that the files named after
  // them look like the store's own.
  const std::string kept = "0123456789abcdef0123456789abcdef", gone = "fedcba9876543210fedcba9876543210";
  {
    Db db(store());
    // The id in gone gets a resource_files row but no resources row, so that row must not protect
    // the file gone.pdf created below.
    db.exec(
        "INSERT INTO courses (id) VALUES ('c');"
        "INSERT INTO resources (id, course_id, rtype) VALUES ('" + kept + "', 'c', 'pdf'), ('r-of-gone', 'x', 'txt');"
        "INSERT INTO resource_files (resource_id, size) VALUES ('" + kept + "', 1), ('r-of-gone', 1), ('" + gone +
        "', 1);");
  }
  std::filesystem::create_directories(store().books_dir());
  for (const std::string& name : {kept + ".pdf", gone + ".pdf", kept + ".txt"}) {
    const auto file = store().books_dir() / name;
    std::ofstream(file) << "x";
    // Dated an hour back so that the files count as old, which is the kind this test expects the
    // sweep to remove.
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
  const SweepCounts n = sweep_orphans(store());
  EXPECT_EQ(n.resources, 1);
  EXPECT_EQ(n.book_rows, 2);   // the one of the swept resource, the one without resource
  EXPECT_EQ(n.book_files, 2);  // the other resource id's, and the kept id's under another type
  // The name is the resource id plus its rtype as extension. The kept resource is a pdf, so its
  // .pdf survives while the .txt with the same id does not.
  EXPECT_TRUE(std::filesystem::exists(store().books_dir() / (kept + ".pdf")));
  // The empty braces are the end iterator, so this counts the entries left in the folder and would
  // also catch a stray file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store().books_dir()), {}), 1);
  EXPECT_EQ(sweep_orphans(store()).total(), 0);
}

// Checks the schema of a database that never had an older shape, and the permissions of the three
// files SQLite keeps for it.
TEST_F(DbTest, FreshSchemaHasColumnsInOrderAndPrivateFiles) {
  init_db(store());
  init_db(store());  // idempotent
  EXPECT_EQ(columns("courses"), (std::vector<std::string>{"id", "name", "desc", "provider", "base_url", "api_key",
                                                          "model", "temperature", "created_at", "teaching_mode"}));
  EXPECT_EQ(columns("practice").back(), "chapter_scores");
  // In a fresh database created_at comes last; in a migrated one provider does (see
  // MigratesAnOldDatabase). Code that reads model_configs must therefore go by column name, not by
  // position.
  EXPECT_EQ(columns("model_configs").back(), "created_at");
  Db db(store());  // keep a connection open so the companion files exist
  db.run("INSERT INTO courses (id) VALUES (?)", "x");
  for (const char* f : {"tutor.db", "tutor.db-wal", "tutor.db-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / f).c_str(), &st), 0) << f;
    // The mask drops the file type bits and keeps the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  // The write-ahead setting is stored in the database file, so this connection finds it without
  // having set it.
  EXPECT_EQ(db.scalar("PRAGMA journal_mode").get<std::string>(), "wal");
}

// Starts from tables made by hand, with no user_version set, so it reads as 0 and the migrations
// run from the first one.
TEST_F(DbTest, MigratesAnOldDatabase) {
  {
    Db db(store());
    // The old shape lacks courses.teaching_mode and model_configs.provider, which the checks below
    // look for after the migration.
    db.exec("CREATE TABLE courses (id TEXT PRIMARY KEY, name TEXT, desc TEXT, provider TEXT, base_url TEXT, "
            "api_key TEXT, model TEXT, temperature REAL DEFAULT 0.7, created_at TEXT);"
            "CREATE TABLE model_configs (id TEXT PRIMARY KEY, name TEXT, base_url TEXT, api_key TEXT, model TEXT, "
            "temperature REAL DEFAULT 0.7, created_at TEXT);"
            "INSERT INTO courses (id, name) VALUES ('c1', 'old');");
  }
  init_db(store());
  Db db(store());
  // The row existed before the column did, so this shows that a migration also gives old rows a
  // value.
  EXPECT_EQ(db.scalar("SELECT teaching_mode FROM courses WHERE id='c1'"), "socratic");
  EXPECT_EQ(columns("model_configs").back(), "provider");
  EXPECT_EQ(columns("course_history_budget"), (std::vector<std::string>{"course_id", "max_chars"}));
  // The count takes in each index whose name has "by" with a character on both sides, so a
  // migration that adds or drops one must change this number.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name LIKE '%_by_%'"), 13);  // and the review queue's due and recall indexes
}

// The lookups by course and by session, as the operations write them, each with the
// index its plan must use instead of scanning the table.
TEST_F(DbTest, LookupsByCourseAndSessionUseTheirIndexes) {
  init_db(store());
  // Each pair is a query and the text its plan must show right after "INDEX ". A bare name accepts
  // any use of that index; a name with a column list also demands that those columns narrow the
  // search. SQLite prints due<=? as due<? there. The attempts list must stay the last pair,
  // because the check after the loop picks it by position.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT c.id, c.text, c.chapter, c.page, s.chunk_id IS NOT NULL AS skipped FROM chunks c "
       "LEFT JOIN chunk_skips s ON s.chunk_id = c.id WHERE c.course_id=? ORDER BY c.id",
       "chunks_by_course"},
      {"SELECT COUNT(*) FROM chunks WHERE course_id=?", "chunks_by_course"},
      {"SELECT chapter FROM chunks WHERE course_id=? AND chapter!='' GROUP BY chapter ORDER BY MIN(id)",
       "chunks_by_chapter"},
      {"SELECT course_id, chapter FROM chunks WHERE course_id IS NOT NULL AND chapter!='' "
       "GROUP BY course_id, chapter ORDER BY course_id, MIN(id)",
       "chunks_by_chapter"},
      {"SELECT id,text,chapter,page FROM chunks WHERE course_id=? AND chapter=? ORDER BY page, id LIMIT ?",
       "chunks_by_chapter (course_id=? AND chapter=?)"},
      {"SELECT id,text,chapter,page FROM chunks WHERE course_id=? ORDER BY page, id LIMIT ?", "chunks_by_chapter"},
      {"SELECT id,text,chapter,page FROM chunks WHERE course_id=? AND chapter=? AND NOT EXISTS (SELECT 1 FROM "
       "chunk_skips s WHERE s.chunk_id=chunks.id) ORDER BY page, id LIMIT ?",
       "chunks_by_chapter (course_id=? AND chapter=?)"},
      {"SELECT id,text,chapter,page FROM chunks WHERE course_id=? AND NOT EXISTS (SELECT 1 FROM chunk_skips s "
       "WHERE s.chunk_id=chunks.id) ORDER BY page, id LIMIT ?",
       "chunks_by_chapter"},
      {"SELECT resource_id, chapter, page, text FROM chunks WHERE course_id=? ORDER BY id", "chunks_by_course"},
      {"DELETE FROM chunks WHERE course_id=?", "chunks_by_course"},
      {"SELECT id, filename, rtype, added_at, chunk_count FROM resources WHERE course_id=? ORDER BY rowid",
       "resources_by_course"},
      {"SELECT COUNT(*) FROM resources WHERE course_id=?", "resources_by_course"},
      {"SELECT id, course_id, mode, title, phase, chapter, created_at, updated_at FROM sessions WHERE course_id=? "
       "ORDER BY updated_at DESC, rowid LIMIT ? OFFSET ?",
       "sessions_by_course"},
      {"DELETE FROM sessions WHERE course_id=?", "sessions_by_course"},
      {"SELECT role, content FROM messages WHERE session_id=? ORDER BY id", "messages_by_session"},
      {"SELECT role, content, note_md, created_at FROM messages WHERE session_id=? ORDER BY id",
       "messages_by_session"},
      {"DELETE FROM messages WHERE session_id IN (SELECT id FROM sessions WHERE course_id=?)",
       "messages_by_session"},
      {"SELECT course_id, COUNT(*) AS n, COUNT(CASE WHEN mode='tutor' THEN 1 END) AS tutor FROM sessions "
       "WHERE course_id IS NOT NULL GROUP BY course_id",
       "sessions_by_course"},
      {"SELECT s.course_id AS course_id, COUNT(*) AS n FROM sessions s JOIN messages m ON m.session_id = s.id "
       "WHERE s.course_id IS NOT NULL GROUP BY s.course_id",
       "messages_by_session"},
      {"SELECT score, chapter, chapter_scores, created_at FROM practice WHERE course_id=? ORDER BY rowid",
       "practice_by_course"},
      {"SELECT id FROM review_cards WHERE course_id=? AND suspended=0 AND due<=? ORDER BY due, rowid LIMIT ?",
       "review_cards_due (course_id=? AND suspended=? AND due<?)"},
      {"SELECT due, COUNT(*) AS n FROM review_cards WHERE course_id=? AND suspended=0 AND due>=? AND due<=? "
       "GROUP BY due ORDER BY due",
       "review_cards_due (course_id=? AND suspended=? AND due>? AND due<?)"},
      {"SELECT id FROM review_cards WHERE course_id=? AND question=?", "review_cards_by_question"},
      {"SELECT chapters, last_review, stability FROM review_cards WHERE course_id=? AND suspended=0 "
       "AND stability IS NOT NULL",
       "review_cards_recall"},
      {"DELETE FROM review_log WHERE card_id=?", "review_log_by_card"},
      {"SELECT COALESCE(chapter, '') AS chapter, COUNT(DISTINCT question) AS n FROM question_sources "
       "WHERE course_id=? AND created_at>=? AND created_at<? GROUP BY chapter",
       "question_sources_by_time (course_id=? AND created_at>? AND created_at<?)"},
      {"DELETE FROM question_sources WHERE chunk_id IN (SELECT id FROM chunks WHERE resource_id=?)",
       "question_sources_by_chunk"},
      {"SELECT id, chapter, chapter_scores, question, user_answer, feedback, score, created_at FROM practice "
       "WHERE course_id=? ORDER BY created_at DESC, rowid DESC LIMIT ? OFFSET ?",
       "practice_by_time (course_id=?)"},
  };
  Db db(store());
  for (const auto& [sql, index] : cases) {
    std::string plan;
    // A plan has one row per step, so the steps are joined and the index may appear in any of
    // them, as with the join of sessions and messages. The parameters can stay unbound because the
    // query is planned, not run.
    for (const Json& row : db.all(std::string("EXPLAIN QUERY PLAN ") + sql)) plan += row["detail"].get<std::string>() + "; ";
    EXPECT_NE(plan.find(std::string("INDEX ") + index), std::string::npos) << sql << "\n  plan: " << plan;
  }
  // The attempts list (the last case) takes its order from the index, so a deep page is no sort.
  for (const Json& row : db.all(std::string("EXPLAIN QUERY PLAN ") + std::prev(std::end(cases))->first))
    EXPECT_EQ(row["detail"].get<std::string>().find("TEMP B-TREE"), std::string::npos) << row["detail"];
}

TEST_F(DbTest, UncommittedWritesRollBackAndJsonTypesBind) {
  init_db(store());
  {
    Db db(store());
    db.run("INSERT INTO courses (id, name, temperature) VALUES (?, ?, ?)", "a", Json(true), Json(0.5));
  }  // no commit
  {
    Db db(store());
    // The first block's insert ran, but its Db was destroyed without commit(), so a new connection
    // must not find the row.
    EXPECT_FALSE(db.one("SELECT id FROM courses WHERE id='a'"));
    db.run("INSERT INTO courses (id, name, temperature) VALUES (?, ?, ?)", "b", Json(true), Json(nullptr));
    // The array is refused while binding, before the statement steps. Row c is never written, and
    // the transaction that holds row b stays open for the commit below.
    EXPECT_THROW(db.run("INSERT INTO courses (id, name) VALUES (?, ?)", "c", Json::array({1})), std::runtime_error);
    db.commit();
  }
  Db db(store());
  auto row = db.one("SELECT name, temperature FROM courses WHERE id='b'");
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["name"], "1");  // TEXT affinity turns the bound 1 into text
  // An explicitly bound NULL is stored as NULL; a column default would apply only if the column
  // were left out of the INSERT.
  EXPECT_TRUE((*row)["temperature"].is_null());
  EXPECT_FALSE(db.one("SELECT id FROM courses WHERE id='c'"));
}

// Each parameter type binds as the SQLite type that keeps its value: no text for a
// number, no real for an integer, NULL for an empty optional.
TEST_F(DbTest, TypedParametersBindAsTheirSqliteType) {
  // No init_db here: the queries select their own parameters and need no table.
  Db db(store());
  const std::string text = "第一章 é";
  // The bind overload is chosen at compile time from the argument's type, so each case needs its
  // own lambda. It returns a bound statement that has not been stepped yet.
  const struct {
    const char* what;
    std::function<Stmt(Db&, std::string_view)> query;
    const char* type;
    Json value;
  } cases[] = {
      {"std::string", [&](Db& d, std::string_view q) { return d.query(q, text); }, "text", text},
      {"string_view", [](Db& d, std::string_view q) { return d.query(q, std::string_view("ab")); }, "text", "ab"},
      {"const char*", [](Db& d, std::string_view q) { return d.query(q, "x"); }, "text", "x"},
      {"empty text", [](Db& d, std::string_view q) { return d.query(q, ""); }, "text", ""},
      {"int", [](Db& d, std::string_view q) { return d.query(q, -3); }, "integer", -3},
      {"int64 max", [](Db& d, std::string_view q) { return d.query(q, INT64_MAX); }, "integer", INT64_MAX},
      {"bool", [](Db& d, std::string_view q) { return d.query(q, true); }, "integer", 1},
      {"uint64 beyond int64", [](Db& d, std::string_view q) { return d.query(q, UINT64_MAX); }, "real",
       static_cast<double>(UINT64_MAX)},
      {"double", [](Db& d, std::string_view q) { return d.query(q, 0.0); }, "real", 0.0},
      {"nullptr", [](Db& d, std::string_view q) { return d.query(q, nullptr); }, "null", nullptr},
      {"nullopt", [](Db& d, std::string_view q) { return d.query(q, std::nullopt); }, "null", nullptr},
      {"optional int", [](Db& d, std::string_view q) { return d.query(q, std::optional<int>(7)); }, "integer", 7},
      {"empty optional", [](Db& d, std::string_view q) { return d.query(q, std::optional<std::string>()); }, "null",
       nullptr},
      {"Scalar text", [](Db& d, std::string_view q) { return d.query(q, Scalar("t")); }, "text", "t"},
      {"Scalar integer", [](Db& d, std::string_view q) { return d.query(q, Scalar(std::int64_t{2})); }, "integer",
       2},
      {"Scalar real", [](Db& d, std::string_view q) { return d.query(q, Scalar(1e300)); }, "real", 1e300},
      {"Scalar null", [](Db& d, std::string_view q) { return d.query(q, Scalar()); }, "null", nullptr},
      {"Scalar bool", [](Db& d, std::string_view q) { return d.query(q, Scalar(false)); }, "integer", 0},
  };
  for (const auto& c : cases) {
    // Using ?1 twice reads one bound value both ways. A bare parameter has no column affinity, so
    // typeof tells the type it was bound with. UINT64_MAX, for example, is above INT64_MAX and so
    // must show as real.
    Stmt st = c.query(db, "SELECT typeof(?1) AS t, ?1 AS v");
    ASSERT_TRUE(st.step()) << c.what;
    EXPECT_EQ(st.text("t"), c.type) << c.what;
    EXPECT_EQ(st.col("v"), c.value) << c.what;
  }
  // The exception comes from query itself, which binds at once; no step is needed.
  EXPECT_THROW(db.query("SELECT ?", Json::array({1})), std::runtime_error);
}

// The reserve as a test sees it: absent, or whole (size, allocated blocks, owner-only).
std::string reserve_state(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at this path is judged as itself and not by
  // its target.
  if (::lstat(path.c_str(), &st) != 0) return "absent";
  if (static_cast<std::uint64_t>(st.st_size) != RESERVE_BYTES) return "size " + std::to_string(st.st_size);
  // st_blocks counts units of 512 bytes whatever the file system's block size. A file stretched by
  // ftruncate has the full st_size but few or no blocks, and would keep no disk space back.
  if (static_cast<std::uint64_t>(st.st_blocks) * 512 < RESERVE_BYTES) return "sparse";
  // The mode is printed in decimal, so 0644 shows as "mode 420".
  if ((st.st_mode & 0777) != 0600) return "mode " + std::to_string(st.st_mode & 0777);
  return "whole";
}

class ReserveTest : public DbTest {
 protected:
  std::filesystem::path reserve() const { return dir_ / "reserve.bin"; }
};

// Puts each kind of unusable file in place and expects restore() to leave a whole reserve, then
// checks what release() answers with and without a file.
TEST_F(ReserveTest, AnythingButAWholeReserveIsWrittenAgain) {
  struct Case {
    const char* what;
    off_t size;  // -1: no file
    bool allocated;
    mode_t mode;
  } cases[] = {
      {"absent", -1, false, 0600},
      {"sparse", static_cast<off_t>(RESERVE_BYTES), false, 0600},
      {"short", 4096, true, 0600},
      {"readable by others", static_cast<off_t>(RESERVE_BYTES), true, 0644},
  };
  for (const Case& c : cases) {
    // Clears the whole reserve that the previous case left behind; remove does not mind a missing
    // file.
    std::filesystem::remove(reserve());
    if (c.size >= 0) {
      // The file is created owner-only and then given the case's mode with fchmod, which, unlike
      // the mode passed to open, is not reduced by the umask.
      int fd = ::open(reserve().c_str(), O_WRONLY | O_CREAT, 0600);
      ASSERT_GE(fd, 0);
      ::fchmod(fd, c.mode);
      // posix_fallocate assigns real blocks while ftruncate just sets the length, which makes the
      // sparse case. Both return 0 on success.
      ASSERT_EQ(c.allocated ? ::posix_fallocate(fd, 0, c.size) : ::ftruncate(fd, c.size), 0);
      ::close(fd);
    }
    Reserve r(reserve());
    r.restore();
    EXPECT_EQ(reserve_state(reserve()), "whole") << c.what;
  }
  Reserve r(reserve());
  // True means that a file was there and has been given up, so the second call, with nothing left,
  // answers false.
  EXPECT_TRUE(r.release());
  EXPECT_EQ(reserve_state(reserve()), "absent");
  EXPECT_FALSE(r.release());
  EXPECT_FALSE(Reserve({}).release());
}

TEST_F(ReserveTest, AFullDatabaseReleasesTheReserveAndAWriteBringsItBack) {
  init_db(store());
  Reserve r(reserve());
  // Same database file as store(), but its connections know the reserve. Checks made through
  // store() therefore neither release nor restore it. The Reserve is declared first because it
  // must outlive this store.
  const Store writes(store().path(), Store::Access::read_write, StoreOptions{&r, std::nullopt});
  r.restore();
  ASSERT_EQ(reserve_state(reserve()), "whole");
  const std::string page_filler(3000, 'x');
  auto fill = [&] {
    Db db(writes);
    // Lets the file grow by 4 pages at most, so SQLite reports it full while the disk still has
    // room. The 20 names need 60,000 bytes; with pages of 4096 bytes the extra ones hold 16,384.
    // The limit belongs to this connection and is gone once fill() ends.
    db.exec("PRAGMA max_page_count=" + std::to_string(db.scalar("PRAGMA page_count").get<int>() + 4));
    for (int i = 0; i < 20; ++i) db.run("INSERT INTO courses (id, name) VALUES (?, ?)", uid(), page_filler);
    db.commit();
  };
  // A try block instead of EXPECT_THROW, so that the message shown to the learner can be checked
  // too.
  try {
    fill();
    ADD_FAILURE() << "no failure";
  } catch (const DiskFull& e) {
    EXPECT_EQ(std::string(e.what()), DISK_FULL_MESSAGE);
  }
  EXPECT_EQ(reserve_state(reserve()), "absent");
  // The inserts that did fit before the failure are gone as well, because the exception destroyed
  // fill's Db before its commit.
  EXPECT_EQ(Db(store()).scalar("SELECT COUNT(*) FROM courses"), 0);  // rolled back

  int attempts = 0;
  // The counter goes up before fill() throws, so failed attempts count. The second DiskFull is
  // thrown inside the handler of retry_when_full and reaches the caller, which limits it to two
  // attempts.
  EXPECT_THROW(retry_when_full([&] { ++attempts, fill(); }), DiskFull);
  EXPECT_EQ(attempts, 2);
  // This write sets no page limit, so it can succeed, and its commit is what puts the reserve
  // back.
  retry_when_full([&] {
    Db db(writes);
    db.run("INSERT INTO courses (id) VALUES ('kept')");
    db.commit();
  });
  EXPECT_EQ(reserve_state(reserve()), "whole");  // the disk has room
}

TEST(SharedValues, UidAndTimestampForms) {
  std::string id = uid();
  ASSERT_EQ(id.size(), 32u);
  // The casts matter because the character functions are undefined for a negative char.
  for (char c : id) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(static_cast<unsigned char>(c)));
  // In a UUID without hyphens the version digit follows the first 8 + 4 digits, which puts it at
  // index 12.
  EXPECT_EQ(id[12], '4');
  EXPECT_NE(uid(), id);
  std::string t = now_iso(store::StoreOptions{});
  // 10 characters of date, a space and 8 of time make 19; the checks below sample one separator of
  // each kind.
  ASSERT_EQ(t.size(), 19u);
  EXPECT_EQ(t[10], ' ');
  EXPECT_EQ(t[4], '-');
  EXPECT_EQ(t[16], ':');
}

// A stopped clock is taken only in its one form; a store's connections read it.
TEST(SharedValues, AStoppedClock) {
  // The second text is no real date yet is accepted: the form is checked, not the calendar.
  for (const char* text : {"2024-05-06 07:08:09", "0000-00-00 00:00:00"}) EXPECT_EQ(parse_clock(text), text);
  // One fault each: nothing at all, no time, a T for the space, a letter where a digit belongs,
  // and a trailing space.
  for (const char* text : {"", "2024-05-06", "2024-05-06T07:08:09", "2024-05-06 07:08:0x", "2024-05-06 07:08:09 "})
    EXPECT_EQ(parse_clock(text), std::nullopt) << text;
  // A null pointer is what getenv gives for a variable that is not set, and it must read as no
  // stopped clock.
  EXPECT_EQ(parse_clock(nullptr), std::nullopt);
  tessaro::testing::TempDb temp(false);
  // The clock goes into the options directly, without parse_clock. The two checks below follow it
  // from the store to a connection opened from it.
  const Store stopped(temp.store().path(), Store::Access::read_write, StoreOptions{nullptr, "2024-05-06 07:08:09"});
  EXPECT_EQ(now_iso(stopped), "2024-05-06 07:08:09");
  EXPECT_EQ(now_iso(Db(stopped)), "2024-05-06 07:08:09");
}

}  // namespace
}  // namespace tessaro::store
