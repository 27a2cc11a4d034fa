// The desktop launcher `tessaro`. The layout (installed build or development tree) is
// fixed when this file is compiled: TESSARO_LAUNCHER_INSTALLED, and for the development
// tree TESSARO_DEV_SERVER, the server built in the same build directory.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "launcher/app.h"

int main(int argc, char** argv) {
  // Console lines are read by people and by scripts as they come.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    tessaro::launcher::LaunchLayout layout;
    layout.installed = TESSARO_LAUNCHER_INSTALLED != 0;
    layout.launcher_dir = tessaro::launcher::executable_dir();
    layout.dev_server = TESSARO_DEV_SERVER;
    return tessaro::launcher::run_launcher(std::vector<std::string>(argv + 1, argv + argc), layout);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
