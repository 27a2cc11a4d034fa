#include "server/paths.h"

#include <unistd.h>

namespace tessaro::app {

Paths make_paths(const std::filesystem::path& root, const std::filesystem::path& data_dir) {
  Paths p;
  p.root = root;
  p.static_dir = root / "static";
  p.data_dir = data_dir;
  p.db_path = data_dir / "tutor.db";
  p.reserve_path = data_dir / "reserve.bin";
  p.seed_pdf_candidates = {root / ".." / SEED_PDF_NAME, root / SEED_PDF_NAME};
  return p;
}

std::filesystem::path program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

}  // namespace tessaro::app
