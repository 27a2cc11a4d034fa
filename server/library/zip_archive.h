#pragma once
// In-memory ZIP archives (libzip underneath).
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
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

// A failure of the archive itself (not of what a reader does with its content).
class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads entries of an archive held in memory (the bytes must outlive the reader).
// Every failure of the archive throws ZipError with a short description.
class ZipReader {
 public:
  explicit ZipReader(std::string_view bytes);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // True when the archive has an entry named exactly `name`.
  bool contains(const std::string& name) const;
  // Inflates the entry named `name` into `sink`, one piece of at most 64 KiB at a
  // time, in order. The sizes the archive declares are not relied on: `sink` sees what
  // actually comes out, and stops the read by throwing (that exception passes through).
  void read(const std::string& name, const std::function<void(std::string_view)>& sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessaro::library
