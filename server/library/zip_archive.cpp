/*
 * Builds ZIP archives in memory or into a file descriptor and reads entries back, through libzip.
 * Both builders create a target source and pass it to write_archive, which registers the entries
 * and lets zip_close pull their bytes and push the archive into the target. Entries held in files
 * and the descriptor target are served by callbacks that work at positions of their own. Both
 * builders keep an extra reference to their target, because the archive gives up its own on
 * closing. The reader opens its archive read-only and hands an entry out in pieces.
 */
#include "server/library/zip_archive.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace tessaro::library {
namespace {

[[noreturn]] void fail(const std::string& what, zip_error_t* error) {
  // The text is copied before zip_error_fini, which may free what zip_error_strerror returned.
  std::string message = what + "：" + zip_error_strerror(error);
  zip_error_fini(error);
  throw ZipError(message);
}

struct CloseFile {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// A stdio stream of its own on the file `fd`, at its start, for libzip to read and
// close; null when none can be made.
FILE* own_stream(int fd) {
  // The copy lets libzip close its stream while the caller's descriptor stays open. Both share one
  // file offset, so the seek below moves the caller's too.
  const int copy = ::dup(fd);
  if (copy < 0) return nullptr;
  FILE* stream = ::lseek(copy, 0, SEEK_SET) == 0 ? ::fdopen(copy, "rb") : nullptr;
  // A failed fdopen leaves the copy open, so it is closed here; on success the stream owns it.
  if (!stream) ::close(copy);
  return stream;
}

// An entry that is the start of an open file: read with pread, so that neither the
// file's offset nor libzip opening it again can shift what it reads.
struct FdEntry {
  int fd = -1;
  zip_uint64_t size = 0, pos = 0;
  zip_error_t error;
};

zip_int64_t fd_entry(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  FdEntry& e = *static_cast<FdEntry*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: e.pos = 0; return 0;
    case ZIP_SOURCE_READ: {
      // Keeps within the size given at the start: with 100000 bytes and pos at 98304, a request
      // for 8192 asks for 1696. Bytes added to the file later are left out, and 0 marks the end.
      const zip_uint64_t want = std::min(len, e.size - e.pos);
      if (want == 0) return 0;
      ssize_t n;
      do {
        n = ::pread(e.fd, data, want, static_cast<off_t>(e.pos));
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        zip_error_set(&e.error, ZIP_ER_READ, n < 0 ? errno : EIO);  // gone short since it was checked
        return -1;
      }
      e.pos += static_cast<zip_uint64_t>(n);
      return n;
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* out = static_cast<zip_stat_t*>(data);
      zip_stat_init(out);
      out->valid = ZIP_STAT_SIZE;
      out->size = e.size;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&e.error, data, len);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
    default: zip_error_set(&e.error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

// The archive a file descriptor is written as: libzip's calls of a writable source,
// answered with pread and pwrite at the positions it keeps. The first failure of the
// file is kept, so that a full disk reaches the caller as itself.
struct FdTarget {
  int fd = -1;
  zip_uint64_t read_pos = 0, write_pos = 0, written = 0;
  zip_error_t error;
  int failed_errno = 0;
};

zip_int64_t file_failure(FdTarget& t, int zip_code) {
  // errno is taken before another call can change it, and the first value stays even if later
  // calls fail too. An errno of 0 becomes EIO, since 0 in failed_errno means no failure.
  if (!t.failed_errno) t.failed_errno = errno ? errno : EIO;
  zip_error_set(&t.error, zip_code, t.failed_errno);
  return -1;
}

zip_int64_t fd_target(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  FdTarget& t = *static_cast<FdTarget*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: t.read_pos = 0; return 0;
    case ZIP_SOURCE_READ: {
      const ssize_t n = ::pread(t.fd, data, len, static_cast<off_t>(t.read_pos));
      if (n < 0) return file_failure(t, ZIP_ER_READ);
      t.read_pos += static_cast<zip_uint64_t>(n);
      return n;
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      struct stat st {};
      if (::fstat(t.fd, &st) != 0) return file_failure(t, ZIP_ER_READ);
      auto* out = static_cast<zip_stat_t*>(data);
      zip_stat_init(out);
      out->valid = ZIP_STAT_SIZE;
      out->size = static_cast<zip_uint64_t>(st.st_size);
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&t.error, data, len);
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_SEEK_WRITE: {
      const bool writing = cmd == ZIP_SOURCE_SEEK_WRITE;
      struct stat st {};
      if (!writing && ::fstat(t.fd, &st) != 0) return file_failure(t, ZIP_ER_READ);
      zip_uint64_t& pos = writing ? t.write_pos : t.read_pos;
      // The end that a seek may be relative to differs: the bytes written so far for writing, the
      // file's present size for reading.
      const zip_uint64_t end = writing ? t.written : static_cast<zip_uint64_t>(st.st_size);
      // data holds libzip's seek arguments; a target outside 0 to end gives -1 and sets t.error,
      // leaving the position and failed_errno as they were.
      const zip_int64_t to = zip_source_seek_compute_offset(pos, end, data, len, &t.error);
      if (to < 0) return -1;
      pos = static_cast<zip_uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(t.read_pos);
    case ZIP_SOURCE_TELL_WRITE: return static_cast<zip_int64_t>(t.write_pos);
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
      // Beginning, rolling back and removing come to the same thing: an empty file with both write
      // counters at 0.
      t.write_pos = t.written = 0;
      if (::ftruncate(t.fd, 0) != 0) return file_failure(t, ZIP_ER_WRITE);
      return 0;
    case ZIP_SOURCE_WRITE: {
      const char* bytes = static_cast<const char*>(data);
      for (zip_uint64_t done = 0; done < len;) {
        const ssize_t n = ::pwrite(t.fd, bytes + done, len - done, static_cast<off_t>(t.write_pos + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // A write of 0 bytes sets no errno, and without EIO a stale one would be reported.
          if (n == 0) errno = EIO;
          return file_failure(t, ZIP_ER_WRITE);
        }
        done += static_cast<zip_uint64_t>(n);
      }
      t.write_pos += len;
      // A high-water mark: after 500 bytes, going back to 100 and rewriting 30 leaves write_pos at
      // 130 and written at 500.
      if (t.write_pos > t.written) t.written = t.write_pos;
      return static_cast<zip_int64_t>(len);
    }
    // Blocks went straight to the file, so committing has nothing left to do; the descriptor stays
    // the caller's to close.
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                            ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                            ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    default: zip_error_set(&t.error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

// Writes `entries` into the archive of source `target` (taken over: freed in any case).
// Gives false, with libzip's description in `message`, when libzip fails.
bool write_archive(zip_source_t* target, const std::vector<ZipEntry>& entries, std::time_t mtime,
                   std::string& message) {
  zip_error_t error;
  zip_error_init(&error);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  if (!archive) {
    message = std::string("无法建立压缩包：") + zip_error_strerror(&error);
    zip_error_fini(&error);
    // The archive takes the source over when opening succeeds; after a failure it is still ours to
    // free.
    zip_source_free(target);
    return false;
  }
  zip_error_fini(&error);
  // The states of the entries read from files, read while zip_close writes.
  std::vector<FdEntry> files(entries.size());
  for (FdEntry& f : files) zip_error_init(&f.error);
  auto abandon = [&](const std::string& what) {
    // zip_strerror's text belongs to the archive, so it is copied before the discard. The discard
    // frees the sources, which may still call fd_entry, so the states are released after it.
    message = what + "：" + zip_strerror(archive);
    zip_discard(archive);
    for (FdEntry& f : files) zip_error_fini(&f.error);
    return false;
  };
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const ZipEntry& e = entries[k];
    zip_source_t* src = nullptr;
    if (e.file < 0) {
      // The bytes are not copied: entries must stay unchanged until zip_close has read them.
      src = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
    } else {
      files[k].fd = e.file;
      files[k].size = e.file_size;
      src = zip_source_function(archive, fd_entry, &files[k]);
    }
    if (!src) return abandon("无法写入 " + e.name);
    zip_int64_t index = zip_file_add(archive, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(src);
      return abandon("无法写入 " + e.name);
    }
    auto i = static_cast<zip_uint64_t>(index);
    // Level 6, zlib's own default: libzip's (9) takes twice as long on a course's chunks
    // for 2% smaller archives.
    if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 6) != 0 || zip_file_set_mtime(archive, i, mtime, 0) != 0)
      return abandon("无法写入 " + e.name);
  }
  // The entries are read, compressed and written here, so a file error surfaces at this point.
  // When zip_close fails the archive stays open, and abandon still has to discard it.
  if (zip_close(archive) != 0) return abandon("无法完成压缩包");
  for (FdEntry& f : files) zip_error_fini(&f.error);
  return true;
}

}  // namespace

std::string zip_build(const std::vector<ZipEntry>& entries, std::time_t mtime) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) {
    std::string message = std::string("无法建立压缩包：") + zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error(message);
  }
  zip_error_fini(&error);
  // Keep the buffer alive past zip_close, which writes the archive into it.
  zip_source_keep(buffer);
  std::string message;
  if (!write_archive(buffer, entries, mtime, message)) {
    zip_source_free(buffer);
    throw std::runtime_error(message);
  }

  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  bool ok = zip_source_open(buffer) == 0;
  if (ok) {
    if (zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
      out.resize(st.size);
      zip_int64_t n = out.empty() ? 0 : zip_source_read(buffer, out.data(), out.size());
      ok = n == static_cast<zip_int64_t>(out.size());
    } else {
      ok = false;
    }
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  if (!ok) throw std::runtime_error("无法读取建立的压缩包");
  return out;
}

void zip_build_into(int fd, const std::vector<ZipEntry>& entries, std::time_t mtime) {
  FdTarget target;
  target.fd = fd;
  zip_error_init(&target.error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_function_create(fd_target, &target, &error);
  if (!src) {
    std::string message = std::string("无法建立压缩包：") + zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_error_fini(&target.error);
    throw std::runtime_error(message);
  }
  zip_error_fini(&error);
  zip_source_keep(src);  // past zip_close, so that the failure of the file can be read
  std::string message;
  const bool ok = write_archive(src, entries, mtime, message);
  // Freed before target.error is released, as the last free calls fd_target with a pointer to
  // target.
  zip_source_free(src);
  zip_error_fini(&target.error);
  // Checked before ok, so that a file error reaches the caller with its errno, such as ENOSPC,
  // rather than as plain text.
  if (target.failed_errno) throw std::system_error(target.failed_errno, std::generic_category(), message);
  if (!ok) throw std::runtime_error(message);
}

struct ZipReader::State {
  zip_t* archive = nullptr;
};

ZipReader::ZipReader(std::string_view bytes) : state_(std::make_unique<State>()) {
  zip_error_t error;
  zip_error_init(&error);
  // The bytes are not copied, so they must outlive the reader.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!src) fail("无法读取压缩包", &error);
  // ZIP_CHECKCONS adds consistency checks on opening, and an archive failing them is refused here.
  state_->archive = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!state_->archive) {
    // A throw from the constructor skips the destructor, so what was made so far is freed by hand.
    zip_source_free(src);
    fail("不是有效的 ZIP 压缩包", &error);
  }
  zip_error_fini(&error);
}

ZipReader::ZipReader(int fd) : state_(std::make_unique<State>()) {
  zip_error_t error;
  zip_error_init(&error);
  FILE* stream = own_stream(fd);
  if (!stream) {
    zip_error_set(&error, ZIP_ER_OPEN, errno);
    fail("无法读取压缩包", &error);
  }
  zip_source_t* src = zip_source_filep_create(stream, 0, -1, &error);
  if (!src) {
    // Until the source exists the stream is ours to close; afterwards freeing the source closes
    // it.
    std::fclose(stream);
    fail("无法读取压缩包", &error);
  }
  state_->archive = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!state_->archive) {
    zip_source_free(src);
    fail("不是有效的 ZIP 压缩包", &error);
  }
  zip_error_fini(&error);
}

ZipReader::~ZipReader() {
  if (state_ && state_->archive) zip_discard(state_->archive);
}

bool ZipReader::contains(const std::string& name) const { return zip_name_locate(state_->archive, name.c_str(), 0) >= 0; }

std::optional<std::uint64_t> ZipReader::declared_size(const std::string& name) const {
  zip_stat_t st;
  zip_stat_init(&st);
  // Taken from the archive's directory without unpacking the entry. Nothing is given for an
  // unknown name or when libzip knows no size.
  if (zip_stat(state_->archive, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  return st.size;
}

void ZipReader::read(const std::string& name, const std::function<void(std::string_view)>& sink) {
  zip_int64_t index = zip_name_locate(state_->archive, name.c_str(), 0);
  if (index < 0) throw ZipError("缺少 " + name);
  // Closes the entry however the loop ends, also when the sink throws.
  std::unique_ptr<zip_file_t, CloseFile> file(zip_fopen_index(state_->archive, static_cast<zip_uint64_t>(index), 0));
  if (!file) throw ZipError("无法打开 " + name + "：" + zip_strerror(state_->archive));
  char piece[65536];
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), piece, sizeof piece);
    if (n < 0) throw ZipError("无法读取 " + name + "：" + zip_file_strerror(file.get()));
    if (n == 0) break;
    // The view points into piece, which the next round overwrites, so a sink must copy what it
    // keeps. A read error can come after earlier pieces were delivered; 150000 bytes need at least
    // three.
    sink(std::string_view(piece, static_cast<std::size_t>(n)));
  }
}

}  // namespace tessaro::library
