/*
 * Wraps libzip for archives held wholly in memory. zip_build queues the entries on an archive
 * backed by a growable buffer; zip_close does the compressing and writing, and the finished bytes
 * are then read back out of the buffer. ZipReader opens its bytes once in the constructor, looks
 * entries up by name and streams them to a callback. Much of the care goes into libzip's ownership
 * rules: a source belongs to the archive only once the call that takes it has succeeded.
 */
#include "server/library/zip_archive.h"

#include <zip.h>

#include <cstdio>
#include <stdexcept>

namespace tessaro::library {
namespace {

// The text from zip_error_strerror lives inside the error, so it is copied into the message before
// zip_error_fini releases it.
[[noreturn]] void fail(const std::string& what, zip_error_t* error) {
  std::string message = what + "：" + zip_error_strerror(error);
  zip_error_fini(error);
  throw ZipError(message);
}

struct CloseFile {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

std::string zip_build(const std::vector<ZipEntry>& entries, std::time_t mtime) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) fail("无法建立压缩包", &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) {
    // A failed open leaves the source with the caller; after a successful one the archive owns it.
    zip_source_free(buffer);
    fail("无法建立压缩包", &error);
  }
  // Keep the buffer alive past zip_close, which writes the archive into it.
  zip_source_keep(buffer);
  // Copies the error text first, since it belongs to the archive that zip_discard destroys. The
  // discard drops the archive's reference to the buffer and zip_source_free drops the one kept
  // above.
  auto abandon = [&](const std::string& what) {
    std::string message = what + "：" + zip_strerror(archive);
    zip_discard(archive);
    zip_source_free(buffer);
    throw std::runtime_error(message);
  };
  for (const ZipEntry& e : entries) {
    // The last argument 0 means libzip does not free the data. It reads these bytes only in
    // zip_close, so `entries` has to stay unchanged until then.
    zip_source_t* src = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
    if (!src) abandon("无法写入 " + e.name);
    zip_int64_t index = zip_file_add(archive, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(src);
      abandon("无法写入 " + e.name);
    }
    auto i = static_cast<zip_uint64_t>(index);
    // Level 6, zlib's own default: libzip's (9) takes twice as long on a course's chunks
    // for 2% smaller archives.
    if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 6) != 0 || zip_file_set_mtime(archive, i, mtime, 0) != 0)
      abandon("无法写入 " + e.name);
  }
  if (zip_close(archive) != 0) abandon("无法完成压缩包");

  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  bool ok = zip_source_open(buffer) == 0;
  if (ok) {
    if (zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
      out.resize(st.size);
      // A short read counts as a failure, so a truncated archive is not returned.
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

struct ZipReader::State {
  zip_t* archive = nullptr;
};

ZipReader::ZipReader(std::string_view bytes) : state_(std::make_unique<State>()) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!src) fail("无法读取压缩包", &error);
  state_->archive = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!state_->archive) {
    zip_source_free(src);
    fail("不是有效的 ZIP 压缩包", &error);
  }
  zip_error_fini(&error);
}

ZipReader::~ZipReader() {
  // Closes without writing anything and also frees the source the archive took over.
  if (state_ && state_->archive) zip_discard(state_->archive);
}

bool ZipReader::contains(const std::string& name) const { return zip_name_locate(state_->archive, name.c_str(), 0) >= 0; }

void ZipReader::read(const std::string& name, const std::function<void(std::string_view)>& sink) {
  zip_int64_t index = zip_name_locate(state_->archive, name.c_str(), 0);
  if (index < 0) throw ZipError("缺少 " + name);
  // The deleter closes the entry on each way out, including an exception thrown by `sink`.
  std::unique_ptr<zip_file_t, CloseFile> file(zip_fopen_index(state_->archive, static_cast<zip_uint64_t>(index), 0));
  if (!file) throw ZipError("无法打开 " + name + "：" + zip_strerror(state_->archive));
  char piece[65536];
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), piece, sizeof piece);
    // An error can come after earlier pieces were delivered, so `sink` may hold partial data when
    // this throws.
    if (n < 0) throw ZipError("无法读取 " + name + "：" + zip_file_strerror(file.get()));
    if (n == 0) break;
    sink(std::string_view(piece, static_cast<std::size_t>(n)));
  }
}

}  // namespace tessaro::library
