#pragma once
// A tutor database of its own for a unit test: a fresh temporary folder, removed with
// the object, and a store that opens connections to the database in it.
#include <filesystem>

#include "server/store/db.h"

namespace tessaro::testing {

class TempDb {
 public:
  // Prepared (tables and migrations) unless `prepared` is false.
  explicit TempDb(bool prepared = true);
  ~TempDb();
  TempDb(const TempDb&) = delete;
  TempDb& operator=(const TempDb&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  const store::Store& store() const { return store_; }

 private:
  std::filesystem::path dir_;
  store::Store store_;
};

}  // namespace tessaro::testing
