#pragma once
#include <string>
#include <vector>

namespace tessaro::app {

// The whole server run: data directory, command line, database, seeding, HTTP server,
// banner, serving. Gives the exit status for the paths that end without serving.
int run_server(const std::vector<std::string>& args);

}  // namespace tessaro::app
