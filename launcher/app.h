#pragma once
// The launcher's start-up sequence: lock, port, data directory, server, window, stop.
#include <string>
#include <vector>

#include "launcher/supervisor.h"

namespace tessaro::launcher {

// Runs the launcher with the arguments after the program name and gives the exit
// status. While the server runs it is restarted when it dies (see keep_alive) and
// bundles handed over by a second start are imported. Ctrl+C during start-up or while
// the window is open stops the server, releases the lock and then ends the process as
// SIGINT does; SIGTERM and SIGHUP do the same clean-up and end with status 0; in the
// installed build's window mode the process always ends at once with status 0 after
// the clean-up.
int run_launcher(const std::vector<std::string>& args, const LaunchLayout& layout);

}  // namespace tessaro::launcher
