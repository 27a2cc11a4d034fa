#include <string>
#include <vector>

#include "server/library/ocr_worker.h"
#include "server/startup.h"

int main(int argc, char** argv) {
  // The server starts its OCR workers from its own program.
  if (tessaro::library::is_ocr_worker_process()) return tessaro::library::ocr_worker_main();
  tessaro::library::set_ocr_worker_program("/proc/self/exe");
  return tessaro::app::run_server(std::vector<std::string>(argv + 1, argv + argc));
}
