#pragma once
// Reading a course bundle that came from elsewhere. Bundles are passed between learners,
// so what one costs to read is held to limits, whatever its archive claims about itself.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json_writer.h"
#include "server/library/ingest.h"

namespace tessaro::library {

class ZipReader;

// The two entries of a bundle, in the order an export writes them.
inline constexpr char kMetaEntry[] = "meta.json";
inline constexpr char kChunksEntry[] = "chunks.jsonl";
// A bundle exported with the originals has, after those two, one entry per stored
// original, named by the exporting installation's resource id and the file's extension.
std::string book_entry(std::string_view resource_id, std::string_view ext);

// Bytes after inflation. The defaults leave room for any course this server exports
// (its text fields are held far below the "meta.json" limit) and for books of millions
// of chunks, while keeping one import's memory to what it really stores.
struct BundleLimits {
  std::uint64_t meta_bytes = std::uint64_t{16} << 20;     // "meta.json"
  std::uint64_t line_bytes = std::uint64_t{4} << 20;      // one line of "chunks.jsonl"
  std::uint64_t chunks_bytes = std::uint64_t{2} << 30;    // all of "chunks.jsonl"
  std::uint64_t book_bytes = MAX_UPLOAD_BYTES;             // one original: no larger than an upload
  std::size_t resources = 10000;                           // entries of "resources" in "meta.json"
};

// A bundle that cannot be read: not a ZIP archive, an entry missing or broken or over
// its limit, text that is not UTF-8, "meta.json" not JSON. The description is for the
// learner.
class BundleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One bundle, held as its archive bytes or read from a file. Not thread-safe; one
// request's thread uses it.
class BundleReader {
 public:
  // Opens the archive, parses "meta.json" and reads every line of "chunks.jsonl" once
  // to check it, keeping none, so that a bundle that gets through can be stored
  // without a reading failure halfway. Throws BundleError.
  BundleReader(std::string archive, const BundleLimits& limits);
  // The same for the archive in the open file `archive_fd`, read from its start through
  // a descriptor of the reader's own.
  BundleReader(int archive_fd, const BundleLimits& limits);
  ~BundleReader();
  BundleReader(const BundleReader&) = delete;
  BundleReader& operator=(const BundleReader&) = delete;

  const Json& meta() const { return meta_; }

  // True when the archive has an entry named `name` (book_entry).
  bool has_book(const std::string& name) const;

  // The bytes of the original in entry `name` (book_entry), or nothing when the archive
  // has no such entry. Unlike the two entries it is read only here, not by the
  // constructor: throws BundleError when it is over the limit or broken.
  std::optional<std::string> book(const std::string& name);

  // Calls `line` with each line of "chunks.jsonl" in order, split at line feeds only (a
  // carriage return stays in its line). Only one line is held at a time. Throws
  // BundleError; what `line` throws passes through.
  void for_each_line(const std::function<void(std::string_view)>& line);

 private:
  // Checks the two entries (see the constructors).
  void check();
  // The entry's bytes, refused (BundleError) beyond `limit`.
  std::string read_whole(const std::string& name, std::uint64_t limit);

  std::string archive_;
  BundleLimits limits_;
  std::unique_ptr<ZipReader> zip_;  // reads archive_, or the file
  Json meta_;
};

}  // namespace tessaro::library
