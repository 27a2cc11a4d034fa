#pragma once
// The server's directories, fixed at start-up.
#include <array>
#include <filesystem>

namespace tessaro::app {

inline constexpr int DEFAULT_PORT = 8000;
inline constexpr const char* SEED_PDF_NAME = "systems-engineering-a-21st-century-systems-methodology.pdf";

struct Paths {
  std::filesystem::path root;          // ROOT: the program directory
  std::filesystem::path static_dir;    // STATIC_DIR
  std::filesystem::path data_dir;      // DATA_DIR
  std::filesystem::path db_path;       // DB_PATH
  std::filesystem::path reserve_path;  // the space reserve beside it (store/reserve.h)
  // SEED_PDF_CANDIDATES, in the order they are tried.
  std::array<std::filesystem::path, 2> seed_pdf_candidates;
};

// ROOT and DATA_DIR and what derives from them. DB_PATH reaches the handlers as a
// store::Store, the rest as part of the Services (services.h).
Paths make_paths(const std::filesystem::path& root, const std::filesystem::path& data_dir);

// The directory of the running executable.
std::filesystem::path program_dir();

}  // namespace tessaro::app
