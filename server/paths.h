#pragma once
// The server's directories, fixed at start-up.
#include <array>
#include <filesystem>

namespace tessaro::app {

inline constexpr int DEFAULT_PORT = 8000;
inline constexpr const char* SEED_PDF_NAME = "systems-engineering-a-21st-century-systems-methodology.pdf";

struct Paths {
  std::filesystem::path ROOT;          // the program directory
  std::filesystem::path STATIC_DIR;    // the page's files, ROOT/static
  std::filesystem::path DATA_DIR;      // courses, books and the database
  std::filesystem::path DB_PATH;       // DATA_DIR/tutor.db
  std::filesystem::path reserve_path;  // the space reserve beside it (store/reserve.h)
  // Where the seed textbook may lie, in the order they are tried.
  std::array<std::filesystem::path, 2> SEED_PDF_CANDIDATES;
};

// The paths under `root` and `data_dir`. DB_PATH reaches the handlers as a store::Store,
// the rest as part of the Services (services.h).
Paths make_paths(const std::filesystem::path& root, const std::filesystem::path& data_dir);

// The directory of the running executable.
std::filesystem::path program_dir();

}  // namespace tessaro::app
