#include <string>
#include <vector>

#include "server/library/ocr_worker.h"
#include "server/startup.h"

int main(int argc, char** argv) {
  // The server starts its OCR workers from its own program (startup.cpp names it).
  if (tessaro::library::is_ocr_worker_process()) return tessaro::library::ocr_worker_main();
  return tessaro::app::run_server(std::vector<std::string>(argv + 1, argv + argc));
}
