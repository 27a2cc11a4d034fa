#pragma once
// A plain SQLite connection for writing a stopped server's database: statements
// prepared once and stepped many times, every failure thrown with SQLite's message.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaro::bench::year {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string_view>;

class SqliteFile {
 public:
  explicit SqliteFile(const std::filesystem::path& path);
  ~SqliteFile();
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  void exec(const std::string& sql);
  // The first column of each row of `sql`, as text (NULL as "").
  std::vector<std::string> column(const std::string& sql);
  std::int64_t count(const std::string& sql);
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// One statement bound and run once per row.
class Insert {
 public:
  Insert(SqliteFile& db, const std::string& sql);
  ~Insert();
  Insert(const Insert&) = delete;
  Insert& operator=(const Insert&) = delete;
  void row(const std::vector<SqlValue>& values);

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

}  // namespace tessaro::bench::year
