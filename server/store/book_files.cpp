/*
 * Stores book originals so that a final name in the books folder is only given to bytes already
 * synced. PendingBooks::write checks the name, hashes the bytes, writes them to a ".part" file,
 * syncs, renames and syncs the folder; its destructor deletes what keep() did not cover. Reading
 * goes the other way: the caller passes the size and digest it recorded, and read_book or
 * open_book gives the file only while both still match. remove_books_except clears files that bear
 * a name made here and that the caller did not list.
 */
#include "server/store/book_files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/fd_io.h"

namespace tessaro::store {
namespace {

namespace fs = std::filesystem;

// is_ours goes by this list too, so dropping an entry would make the sweep pass over files already
// stored under it.
constexpr std::array<std::string_view, 4> kBookExts = {"pdf", "txt", "md", "markdown"};
constexpr std::string_view kUnfinishedSuffix = ".part";  // a write that has not been renamed into place

// With exactly 32 characters from 0-9 and a-f, an id can hold no slash or dot, so a name built
// from it stays inside the books folder.
bool is_uid(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// "<uid>.<ext>" or "<uid>.<ext>.part": the names this module makes, and only those.
bool is_ours(std::string name) {
  // One suffix at most is cut: "<uid>.pdf.part" is judged as "<uid>.pdf". A bare ".part" stays
  // whole and fails below, since nothing stands before its dot.
  if (name.size() > kUnfinishedSuffix.size() && name.ends_with(kUnfinishedSuffix)) name.resize(name.size() - kUnfinishedSuffix.size());
  auto dot = name.find('.');
  return dot != std::string::npos && is_uid(std::string_view(name).substr(0, dot)) &&
         book_ext(std::string_view(name).substr(dot + 1)).has_value();
}

// The system's failure `err` while doing `what`: a full disk is DiskFull, since the
// learner can do something about it; anything else a plain failure.
[[noreturn]] void io_failure(const char* what, int err) {
  // EDQUOT is a used-up quota: freeing files helps there just as on a full disk.
  if (err == ENOSPC || err == EDQUOT) throw DiskFull(BOOK_DISK_FULL_MESSAGE);
  throw std::runtime_error(std::string("无法保存教材原文件（") + what + "）：" + std::strerror(err));
}

// A digest as lower-case hexadecimal.
std::string hex_of(const unsigned char* md, unsigned int len) {
  static const char* const hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: for the byte 0xba, 0xba >> 4 is 11, 'b', and 0xba & 15 is 10, 'a', giving
    // "ba".
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

// OpenSSL's libcrypto is in the process already (libcurl and libzip use it); its SHA-256
// is the checksum, so that a damaged original is told apart from the one stored.
std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("无法计算教材原文件的校验值");
  return hex_of(md, len);
}

// The SHA-256 of the file's first `size` bytes, read in pieces; nothing when it has fewer
// or cannot be read.
std::optional<std::string> file_sha256_hex(int fd, std::int64_t size) {
  // The destructor frees the context on every way out, the throws and the early nullopt included.
  struct Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
  } c;
  if (!c.ctx || EVP_DigestInit_ex(c.ctx, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("无法计算教材原文件的校验值");
  std::string piece(1 << 20, '\0');
  for (std::int64_t got = 0; got < size;) {
    // The last piece is cut to what remains: a size of 2,500,000 is asked for as 1,048,576,
    // 1,048,576 and 402,848 bytes.
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(piece.size()), size - got));
    // pread leaves the descriptor's own position alone, so a holder of an OpenBook can still read
    // from the start.
    const ssize_t n = ::pread(fd, piece.data(), want, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (EVP_DigestUpdate(c.ctx, piece.data(), static_cast<std::size_t>(n)) != 1)
      throw std::runtime_error("无法计算教材原文件的校验值");
    got += n;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(c.ctx, md, &len) != 1) throw std::runtime_error("无法计算教材原文件的校验值");
  return hex_of(md, len);
}

// A rename is durable only once the folder that holds it is synced.
void sync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) io_failure("打开文件夹", errno);
  int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) io_failure("同步文件夹", err);
}

void make_books_dir(const fs::path& dir) {
  // A taken name passes even when it is no folder; opening the ".part" file under it then fails.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) io_failure("建立文件夹", errno);
}

// Writes `bytes` to `temp`, synced, then renames it to `target`. Leaves no `temp` behind.
void write_synced(const fs::path& temp, const fs::path& target, std::string_view bytes) {
  // O_TRUNC lets a new write reuse the ".part" file an interrupted one left for the same id.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) io_failure("建立文件", errno);
  try {
    if (!write_all(fd, bytes)) io_failure("写入", errno);
    // Must come before the rename: after a crash the final name could otherwise stand for an empty
    // or short file.
    if (::fsync(fd) != 0) io_failure("同步", errno);
    if (::close(fd) != 0) {
      // The descriptor is given up even when close fails. Closing it again in the handler could
      // hit a file another thread has just opened under the same number.
      fd = -1;
      io_failure("关闭", errno);
    }
    fd = -1;
    if (::rename(temp.c_str(), target.c_str()) != 0) io_failure("改名", errno);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
}

}  // namespace

std::optional<std::string> book_ext(std::string_view rtype) {
  for (std::string_view e : kBookExts)
    if (rtype == e) return std::string(e);
  return std::nullopt;
}

std::string book_file_name(const std::string& resource_id, const std::string& ext) { return resource_id + "." + ext; }

fs::path book_path(const Store& store, const std::string& resource_id, const std::string& ext) {
  // Throws on a bad name; read_book, open_book and remove_book test the same two conditions first
  // in order to refuse quietly.
  if (!is_uid(resource_id) || !book_ext(ext)) throw std::invalid_argument("not a book file name");
  return store.books_dir() / book_file_name(resource_id, ext);
}

std::optional<std::string> read_book(const Store& store, const std::string& resource_id, const std::string& ext,
                                     const BookFile& recorded) {
  if (!is_uid(resource_id) || !book_ext(ext)) return std::nullopt;
  int fd = ::open(book_path(store, resource_id, ext).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string bytes;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == recorded.size;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (ok && got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      // A read of 0 means the file shrank after the fstat; it ends the loop as a failure.
      ok = n > 0;
      if (ok) got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  // The digest is taken over the bytes in memory, so what is returned is exactly what was checked.
  if (!ok || sha256_hex(bytes) != recorded.sha256) return std::nullopt;
  return bytes;
}

OpenBook::~OpenBook() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<OpenBook> open_book(const Store& store, const std::string& resource_id, const std::string& ext,
                                  const BookFile& recorded) {
  if (!is_uid(resource_id) || !book_ext(ext)) return std::nullopt;
  // The object owns the descriptor from here, so each return below closes it.
  OpenBook book(::open(book_path(store, resource_id, ext).c_str(), O_RDONLY | O_CLOEXEC));
  if (book.fd() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(book.fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != recorded.size) return std::nullopt;
  // An empty optional, from a short or unreadable file, compares unequal and refuses the book too.
  if (file_sha256_hex(book.fd(), recorded.size) != recorded.sha256) return std::nullopt;
  return book;
}

void remove_book(const Store& store, const std::string& resource_id, const std::string& ext) {
  if (!is_uid(resource_id) || !book_ext(ext)) return;
  ::unlink(book_path(store, resource_id, ext).c_str());
}

PendingBooks::~PendingBooks() {
  for (const auto& [id, ext] : written_) remove_book(store_, id, ext);
}

BookFile PendingBooks::write(const std::string& resource_id, const std::string& ext, std::string_view bytes) {
  // Comes first, so a bad id or extension throws before anything is created or recorded.
  const fs::path target = book_path(store_, resource_id, ext);
  make_books_dir(store_.books_dir());
  BookFile file{static_cast<std::int64_t>(bytes.size()), sha256_hex(bytes)};
  // Recorded first: if the folder sync below fails, the renamed file goes too.
  written_.emplace_back(resource_id, ext);
  write_synced(target.string() + std::string(kUnfinishedSuffix), target, bytes);
  sync_dir(store_.books_dir());
  return file;
}

int remove_books_except(const Store& store, const std::unordered_set<std::string>& kept, std::chrono::seconds grace) {
  std::error_code ec;
  const auto settled_before = fs::file_time_type::clock::now() - grace;
  int removed = 0;
  // With `ec` nothing is thrown: a missing folder makes the loop end at once and the result 0.
  for (fs::directory_iterator it(store.books_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_ours(name) || kept.contains(name)) continue;
    std::error_code stat_ec;
    // On an error last_write_time gives the smallest time, which would pass for old; testing
    // stat_ec after it keeps such a file.
    if (!it->is_regular_file(stat_ec) || it->last_write_time(stat_ec) > settled_before || stat_ec) continue;
    if (fs::remove(it->path(), stat_ec)) ++removed;
  }
  return removed;
}

}  // namespace tessaro::store
