#pragma once
// Tesseract's OpenMP runtime would start threads of its own inside each OCR worker,
// which already has a core to itself; OMP_THREAD_LIMIT=1 stops that. The runtime reads
// the variable when the library is loaded, before main, so setting it from main is too
// late: the program is started again in place with it set.

namespace tessaro::app {

// Returns when OMP_THREAD_LIMIT is "1" already (or the program cannot be started
// again: it then runs with the runtime's own limit); otherwise sets it and replaces the
// process with a new start of the same program and arguments (same process id).
void limit_omp_threads(char** argv);

}  // namespace tessaro::app
