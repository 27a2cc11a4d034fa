/*
 * Tests the removal of a course's book and the clean-up after a failed upload, using a temporary
 * store with real files. The fixture makes two courses, so that a book missing from one course can
 * still exist in another. Tests add books through ingest_resource() and then compare what is left
 * in the rows, on disk and in the search results.
 */
#include "server/library/resources.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "server/library/course_rows.h"
#include "server/library/ingest.h"
#include "server/retrieval/index_cache.h"
#include "server/services.h"
#include "tests/support/temp_db.h"

namespace tessaro::library {
namespace {

// GoogleTest builds a new fixture object for each test, so no book or cached index carries over
// from one test to the next.
class CourseBooks : public ::testing::Test {
 protected:
  testing::TempDb temp;
  // Refers into temp, which must therefore be declared first: members are initialised in the order
  // of their declaration.
  const store::Store& store = temp.store();
  const std::unique_ptr<app::Services> services = app::make_services();
  const std::string cid = "course-1";

  void SetUp() override {
    store::Db db(store);
    insert_course(db, CourseRecord{cid, "c", "", "", "", "", "", 0.7, "socratic", store::now_iso(db)});
    insert_course(db, CourseRecord{"course-2", "c2", "", "", "", "", "", 0.7, "socratic", store::now_iso(db)});
    db.commit();
  }
  std::string ingest(const std::string& course, const std::string& name, const std::string& text) {
    return (*ingest_resource(store, *services, course, name, text))["resource_id"].get<std::string>();
  }
  std::vector<std::string> hit_texts(const std::string& query) {
    std::vector<std::string> texts;
    for (const auto& h : retrieval::retrieve(*services->indexes, store, cid, query)) texts.push_back(h.text);
    return texts;
  }
};

// Retrieval answers from the index cache, which held the removed book's chunks: the
// removal has to replace it.
TEST_F(CourseBooks, RemovedBookLeavesRowsFileAndSearch) {
  const std::string gone = ingest(cid, "gone.txt", "entropy of closed systems");
  const std::string kept = ingest(cid, "kept.txt", "entropy in open systems");
  // Both books must match before the removal; otherwise the single hit expected later would not
  // show that anything had gone. This search also runs on the services whose index the removal
  // must replace.
  ASSERT_EQ(hit_texts("entropy").size(), 2u);
  const auto file = store::book_path(store, gone, "txt");
  ASSERT_TRUE(std::filesystem::exists(file));

  EXPECT_EQ(remove_resource(store, *services, cid, gone), Removal::removed);
  EXPECT_EQ(hit_texts("entropy"), (std::vector<std::string>{"entropy in open systems"}));
  // "closed" stands only in the removed text, so a hit here could come only from a stale index.
  EXPECT_TRUE(hit_texts("closed").empty());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::exists(store::book_path(store, kept, "txt")));
  store::Db db(store);
  EXPECT_EQ(course_resource_count(db, cid), 1);
  EXPECT_EQ(course_chunk_count(db, cid), 1);
  EXPECT_FALSE(resource_book(db, gone));
}

TEST_F(CourseBooks, OnlyTheCoursesOwnResourceIsRemoved) {
  const std::string other = ingest("course-2", "other.txt", "another course's book");
  // The id exists, but in course-2: belonging to the course decides, and the answer is the same as
  // for an id found nowhere.
  EXPECT_EQ(remove_resource(store, *services, cid, other), Removal::no_resource);
  EXPECT_EQ(remove_resource(store, *services, "no-course", other), Removal::no_course);
  EXPECT_EQ(remove_resource(store, *services, cid, "no-such-id"), Removal::no_resource);
  store::Db db(store);
  EXPECT_EQ(course_resource_count(db, "course-2"), 1);
  EXPECT_TRUE(resource_book(db, other));
}

// The original is on disk before its rows are written; when they fail, it goes.
TEST_F(CourseBooks, AnUploadWhoseRowsFailKeepsNoOriginal) {
  {
    store::Db db(store);
    // Makes the insert into resource_files fail, which stands for a database error in the middle
    // of an upload. The trigger stays in the database after this scope ends.
    db.exec("CREATE TRIGGER refuse BEFORE INSERT ON resource_files BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  EXPECT_THROW(ingest_resource(store, *services, cid, "a.txt", "text"), std::runtime_error);
  ASSERT_TRUE(std::filesystem::exists(store.books_dir()));  // it had been written
  EXPECT_TRUE(std::filesystem::is_empty(store.books_dir()));
  store::Db db(store);
  // The resource row must not survive on its own when its stored-file row was refused.
  EXPECT_EQ(course_resource_count(db, cid), 0);
}

}  // namespace
}  // namespace tessaro::library
