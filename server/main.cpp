#include <string>
#include <vector>

#include "server/startup.h"

int main(int argc, char** argv) {
  return tessaro::app::run_server(std::vector<std::string>(argv + 1, argv + argc));
}
