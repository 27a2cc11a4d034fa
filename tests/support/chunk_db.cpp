/*
 * Puts course and chunk rows into the shared temporary database and takes them out again, for
 * tests that need real rows to work on. Each writing helper opens its own store::Db on
 * test_store() and commits before it returns, so the next helper starts from finished work.
 */
#include "tests/support/chunk_db.h"

#include "server/retrieval/list_pages.h"
#include "tests/support/temp_db.h"

namespace tessaro::retrieval::testing {
const store::Store& test_store() {
  static const tessaro::testing::TempDb db;  // one per test binary, removed at exit
  return db.store();
}

std::string new_course() {
  const std::string id = store::uid();
  store::Db db(test_store());
  db.run("INSERT INTO courses (id, name) VALUES (?, ?)", id, "test course");
  db.commit();
  return id;
}

std::int64_t add_chunk(const std::string& course_id, const std::string& text, const Json& chapter,
                       const Json& page, const std::string& resource_id) {
  store::Db db(test_store());
  db.run("INSERT INTO chunks(course_id, resource_id, text, chapter, page) VALUES(?,?,?,?,?)", course_id,
         resource_id, text, chapter, page);
  // Read before the chunk_skips insert, which can move the last rowid on to its own row.
  const std::int64_t id = db.last_insert_rowid();
  if (const auto kind = list_page_kind(text))
    db.run("INSERT INTO chunk_skips (chunk_id, kind) VALUES (?, ?)", id, list_page_name(*kind));
  db.commit();
  return id;
}

void delete_chunks(const std::string& course_id) {
  store::Db db(test_store());
  // The marks go first because they are found through the chunks; with those rows gone, the
  // subquery would match nothing.
  db.run("DELETE FROM chunk_skips WHERE chunk_id IN (SELECT id FROM chunks WHERE course_id=?)", course_id);
  db.run("DELETE FROM chunks WHERE course_id=?", course_id);
  db.commit();
}

void delete_course(const std::string& course_id) {
  store::Db db(test_store());
  db.run("DELETE FROM chunk_skips WHERE chunk_id IN (SELECT id FROM chunks WHERE course_id=?)", course_id);
  db.run("DELETE FROM chunks WHERE course_id=?", course_id);
  db.run("DELETE FROM courses WHERE id=?", course_id);
  db.commit();
}

}  // namespace tessaro::retrieval::testing
