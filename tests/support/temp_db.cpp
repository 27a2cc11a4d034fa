/*
 * Gives each TempDb a uniquely named folder and deletes it on destruction.
 */
#include "tests/support/temp_db.h"

namespace tessaro::testing {
namespace {

std::filesystem::path fresh_dir() {
  auto dir = std::filesystem::temp_directory_path() / ("tessaro-unit-" + store::uid());
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace

TempDb::TempDb(bool prepared) : dir_(fresh_dir()), store_(dir_ / "tutor.db") {
  if (prepared) store::init_db(store_);
}

TempDb::~TempDb() {
  // With an error_code, a failed removal is ignored instead of throwing from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace tessaro::testing
