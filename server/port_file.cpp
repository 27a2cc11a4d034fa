#include "server/port_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "common/fd_io.h"

namespace tessaro::app {

void write_port_file(const std::filesystem::path& path, int port) {
  // mkostemp makes the file exclusively with mode 0600, so no link of another can stand in for it.
  std::string part = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(part.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot write the port file " + path.string() + ": " + std::strerror(errno));
  bool ok = write_all(fd, std::to_string(port) + "\n");
  int error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(part.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (ok) return;
  ::unlink(part.c_str());
  throw std::runtime_error("cannot write the port file " + path.string() + ": " + std::strerror(error));
}

}  // namespace tessaro::app
