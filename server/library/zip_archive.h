#pragma once
// In-memory ZIP archives (libzip underneath).
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::library {

struct ZipEntry {
  std::string name;
  std::string data;
};

// An archive holding `entries` in order, each deflated, each with `mtime` as its
// modification time. Throws std::runtime_error when libzip fails.
std::string zip_build(const std::vector<ZipEntry>& entries, std::time_t mtime);

// Reads entries of an archive held in memory (the bytes must outlive the reader).
// Every failure throws std::runtime_error with a short description.
class ZipReader {
 public:
  explicit ZipReader(std::string_view bytes);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // The whole uncompressed content of the entry named `name`.
  std::string read(const std::string& name);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessaro::library
