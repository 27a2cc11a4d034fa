/*
 * Derives the server's file locations by joining paths, without checking that they exist.
 */
#include "server/paths.h"

#include <unistd.h>

namespace tessaro::app {

Paths make_paths(const std::filesystem::path& root, const std::filesystem::path& data_dir) {
  Paths p;
  p.ROOT = root;
  p.STATIC_DIR = root / "static";
  p.DATA_DIR = data_dir;
  p.DB_PATH = data_dir / "tutor.db";
  p.reserve_path = data_dir / "reserve.bin";
  p.SEED_PDF_CANDIDATES = {root / ".." / SEED_PDF_NAME, root / SEED_PDF_NAME};
  return p;
}

std::filesystem::path program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Where the /proc link cannot be read, the working directory is used instead, so the result then
  // depends on where the server was started.
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

}  // namespace tessaro::app
