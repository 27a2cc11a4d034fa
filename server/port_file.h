#pragma once
// The port file: how a server started on port 0 tells its launcher which port it got.
#include <filesystem>

namespace tessaro::app {

// Writes `port` in decimal and a line feed to `path`, whole or not at all: into a new
// file beside it (mode 0600, made here, never reached through a symbolic link), then
// renamed over `path`, so that a reader sees no half-written number and a link at `path`
// is replaced rather than followed. Throws std::runtime_error with the reason on failure,
// leaving nothing beside `path`.
void write_port_file(const std::filesystem::path& path, int port);

}  // namespace tessaro::app
