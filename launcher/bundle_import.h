#pragma once
// Importing a course bundle given on the launcher's command line, through the server's
// own import endpoint, and the notices that tell the page about it.
#include <filesystem>
#include <string>

namespace tessaro::launcher {

struct ImportOutcome {
  std::string file;   // the bundle as given
  bool ok = false;
  std::string id, name;  // the new course, when ok
  long long chunks = 0;
  std::string error;  // the learner-readable reason, when not ok
};

// Reads `file` and POSTs it to /api/courses/import on 127.0.0.1:port, carrying the
// server's access token. Blocks for as long as the server takes; safe to run on a thread
// of its own.
ImportOutcome import_bundle(int port, const std::string& token, const std::filesystem::path& file);

// The page's notice (JSON text) of an import: {"imported": {"id", "name", "chunks"}} or
// {"import_failed": {"file", "error"}}.
std::string import_notice(const ImportOutcome& outcome);
// The page's notice of the server's state: {"server": "restarting" | "gave-up"}.
std::string server_notice(const char* state);

}  // namespace tessaro::launcher
