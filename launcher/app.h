#pragma once
// The launcher's start-up sequence: lock, port, data directory, server, window, stop.
#include <string>
#include <vector>

#include "launcher/supervisor.h"

namespace tessaro::launcher {

// Runs the launcher with the arguments after the program name and gives the exit
// status. Ctrl+C during start-up or while the window is open stops the server, releases
// the lock and then ends the process as SIGINT does; in the installed build's window
// mode the process instead ends at once with status 0 after the clean-up.
int run_launcher(const std::vector<std::string>& args, const LaunchLayout& layout);

}  // namespace tessaro::launcher
