#include <string>
#include <vector>

#include "server/omp_limit.h"
#include "server/startup.h"

int main(int argc, char** argv) {
  tessaro::app::limit_omp_threads(argv);
  return tessaro::app::run_server(std::vector<std::string>(argv + 1, argv + argc));
}
