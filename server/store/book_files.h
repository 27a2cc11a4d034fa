#pragma once
// The originals of the learner's books: one file per resource, `books/<resource id>.<ext>`
// in the data directory (Store::books_dir), readable by the owner only. The database
// says which files belong (the resource_files rows); a file is written and synced before
// its rows commit and removed only after they are gone, so a crash leaves at worst a
// file without rows, which the start-up sweep removes.
//
// Thread-safe: every call works on files of its own resource id.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "server/store/db.h"

namespace tessaro::store {

inline constexpr const char* BOOK_DISK_FULL_MESSAGE =
    "磁盘空间不足：无法保存教材原文件，请删除不需要的课程或清理磁盘后重试";

// The extension an original of this resource type is kept under: the type itself when
// it is one the loaders read (pdf, txt, md, markdown), else nothing (no original is
// kept). Names on disk come only from here and from resource ids, never from a request.
std::optional<std::string> book_ext(std::string_view rtype);

// What was written: the byte count and the SHA-256 of the bytes (64 lower-case hex digits).
struct BookFile {
  std::int64_t size = 0;
  std::string sha256;
};

// The name of that file in the books folder: "<resource id>.<ext>".
std::string book_file_name(const std::string& resource_id, const std::string& ext);

// The file of resource `resource_id` with extension `ext`. REQUIRES: the id is 32
// lower-case hex digits (a uid) and `ext` comes from book_ext; throws
// std::invalid_argument otherwise.
std::filesystem::path book_path(const Store& store, const std::string& resource_id, const std::string& ext);

// The original's bytes when the file is there and still has the recorded size and
// checksum; nothing otherwise (missing, damaged, unreadable).
std::optional<std::string> read_book(const Store& store, const std::string& resource_id, const std::string& ext,
                                     const BookFile& recorded);

// An original's file, open for reading; closed when the object goes.
class OpenBook {
 public:
  explicit OpenBook(int fd) : fd_(fd) {}
  OpenBook(OpenBook&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OpenBook& operator=(OpenBook&&) = delete;
  ~OpenBook();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// read_book without holding the bytes: the file open, when it is there and still has
// the recorded size and checksum (read through in pieces to check). What is read from
// the descriptor afterwards is what was checked, whatever happens to the name.
std::optional<OpenBook> open_book(const Store& store, const std::string& resource_id, const std::string& ext,
                                  const BookFile& recorded);

// Removes the file; a missing one is fine. Never throws: what cannot be removed now is a
// file without rows, which the start-up sweep removes.
void remove_book(const Store& store, const std::string& resource_id, const std::string& ext);

// Originals written for rows that are not committed yet. Each is written to a temporary
// file in the books folder, synced, renamed into place and the folder synced, so that a
// committed row never names a half-written file. Every file not kept is removed when the
// object goes: a refusal, a failure or a course that went meanwhile leaves no file.
// Used by one thread.
class PendingBooks {
 public:
  explicit PendingBooks(const Store& store) : store_(store) {}
  ~PendingBooks();
  PendingBooks(const PendingBooks&) = delete;
  PendingBooks& operator=(const PendingBooks&) = delete;

  // Writes `bytes` as the original of `resource_id`. Throws DiskFull (with
  // BOOK_DISK_FULL_MESSAGE) when the disk has no room, std::runtime_error for other
  // failures; a failed write leaves no file behind.
  BookFile write(const std::string& resource_id, const std::string& ext, std::string_view bytes);
  // Call after the rows have committed: the files stay.
  void keep() { written_.clear(); }

 private:
  const Store& store_;
  std::vector<std::pair<std::string, std::string>> written_;  // (resource id, ext)
};

// Removes what the books folder holds of ours besides `kept` (book_file_name values):
// originals no row names, and temporary files of writes that
// never finished. Files changed within `grace` stay, since another server on the same
// data directory may be about to commit their rows. Gives the number removed.
int remove_books_except(const Store& store, const std::unordered_set<std::string>& kept,
                        std::chrono::seconds grace = std::chrono::minutes(10));

}  // namespace tessaro::store
