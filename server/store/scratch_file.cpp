/*
 * Keeps bytes in a file reachable only through its descriptor, which the constructor opens and the
 * destructor closes. Writes go on at the descriptor's own offset, while reads name theirs and
 * leave it alone, so the two can be mixed. Failures to create, write or empty the file go through
 * scratch_failure; those of size and read throw directly.
 */
#include "server/store/scratch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/fd_io.h"
#include "server/store/db.h"

namespace tessaro::store {

void scratch_failure(const char* what, int err) {
  // An exhausted quota counts as a full disk too.
  if (err == ENOSPC || err == EDQUOT) throw DiskFull();
  throw std::runtime_error(std::string("无法写入临时文件（") + what + "）：" + std::strerror(err));
}

ScratchFile::ScratchFile(const std::filesystem::path& dir) {
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) return;
  // File systems without nameless files: a named one, unlinked at once.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) scratch_failure("建立", errno);
  std::string name = (dir / "scratch-XXXXXX").string();
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) scratch_failure("建立", errno);
  ::unlink(name.c_str());
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) ::close(fd_);
}

void ScratchFile::append(std::string_view bytes) {
  if (!write_all(fd_, bytes)) scratch_failure("写入", errno);
}

void ScratchFile::clear() {
  // Truncating does not move the write offset; without the seek, the next append would leave a gap
  // of zeros before its bytes.
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) scratch_failure("清空", errno);
}

std::uint64_t ScratchFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw std::runtime_error(std::string("无法读取临时文件：") + std::strerror(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

std::string ScratchFile::read(std::uint64_t offset, std::size_t max) const {
  std::string out(max, '\0');
  std::size_t got = 0;
  while (got < max) {
    const ssize_t n = ::pread(fd_, out.data() + got, max - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("无法读取临时文件：") + std::strerror(errno));
    // End of the file: the loop stops and the unused tail of the buffer is cut off below.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace tessaro::store
