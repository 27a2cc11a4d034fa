#include "tests/support/chunk_db.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "server/store/db.h"

namespace tessaro::retrieval::testing {
namespace {

class TempDb : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tessaro-retrieval-" + store::uid());
    std::filesystem::create_directories(dir_);
    store::set_db_path(dir_ / "tutor.db");
    store::init_db();
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
};

[[maybe_unused]] ::testing::Environment* const kTempDb = ::testing::AddGlobalTestEnvironment(new TempDb);

}  // namespace

std::string new_course() {
  const std::string id = store::uid();
  store::Db db;
  db.run("INSERT INTO courses (id, name) VALUES (?, ?)", id, "test course");
  db.commit();
  return id;
}

std::int64_t add_chunk(const std::string& course_id, const std::string& text, const Json& chapter,
                       const Json& page) {
  store::Db db;
  db.run("INSERT INTO chunks(course_id, resource_id, text, chapter, page) VALUES(?,?,?,?,?)", course_id, "r",
         text, chapter, page);
  const std::int64_t id = db.last_insert_rowid();
  db.commit();
  return id;
}

void delete_chunks(const std::string& course_id) {
  store::Db db;
  db.run("DELETE FROM chunks WHERE course_id=?", course_id);
  db.commit();
}

}  // namespace tessaro::retrieval::testing
