#include "server/omp_limit.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tessaro::app {

void limit_omp_threads(char** argv) {
  const char* limit = std::getenv("OMP_THREAD_LIMIT");
  if (limit && std::strcmp(limit, "1") == 0) return;
  if (setenv("OMP_THREAD_LIMIT", "1", 1) != 0) return;
#ifdef __linux__
  execv("/proc/self/exe", argv);
#endif
  // Still here: this process goes on as it is.
}

}  // namespace tessaro::app
