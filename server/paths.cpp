/*
 * Holds the directories in one static object that init_paths fills and paths() hands out by const
 * reference. No lock guards it, so init_paths has to finish before other threads read.
 */
#include "server/paths.h"

#include <unistd.h>

#include "server/store/db.h"
#include "server/store/reserve.h"

namespace tessaro::app {
namespace {
Paths& slot() {
  static Paths p;
  return p;
}
}  // namespace

void init_paths(const std::filesystem::path& root, const std::filesystem::path& data_dir) {
  Paths& p = slot();
  p.root = root;
  p.static_dir = root / "static";
  p.data_dir = data_dir;
  p.db_path = data_dir / "tutor.db";
  p.reserve_path = data_dir / "reserve.bin";
  p.seed_pdf_candidates = {root / ".." / SEED_PDF_NAME, root / SEED_PDF_NAME};
  store::set_reserve_path(p.reserve_path);
}

const Paths& paths() { return slot(); }

// An executable at /opt/app/server gives /opt/app; an unreadable link gives the current directory.
std::filesystem::path program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

}  // namespace tessaro::app
