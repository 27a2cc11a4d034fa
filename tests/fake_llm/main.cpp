// fake-llm: the fake chat-completion service as a program of its own, for tests that
// drive the built server from outside. See fake_llm.h for the control API.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/fake_llm/fake_llm.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: fake-llm [--port N] [--delay-ms D] [--api-key K] [--port-file PATH]\n"
               "  --port N       listen on 127.0.0.1:N (default: any free port)\n"
               "  --delay-ms D   pause between pieces of default streamed answers (default 30)\n"
               "  --api-key K    default replies demand \"Authorization: Bearer K\"\n"
               "  --port-file P  write the port number to P once listening\n");
}

}  // namespace

int main(int argc, char** argv) {
  tessaro::fake_llm::Options options;
  options.default_delay_ms = 30;
  std::string port_file;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") options.port = std::stoi(value());
    else if (a == "--delay-ms") options.default_delay_ms = std::stoi(value());
    else if (a == "--api-key") options.api_key = value();
    else if (a == "--port-file") port_file = value();
    else {
      usage();
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }

  // Block the stop signals before any thread starts, then wait for one here.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  try {
    tessaro::fake_llm::FakeLlm llm(options);
    if (!port_file.empty()) {
      std::string tmp = port_file + ".tmp";
      std::ofstream(tmp) << llm.port() << "\n";
      std::rename(tmp.c_str(), port_file.c_str());  // readers never see a half-written file
    }
    std::printf("fake-llm listening on http://127.0.0.1:%d\n", llm.port());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop_signals, &sig);
    llm.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-llm: %s\n", e.what());
    return 1;
  }
  return 0;
}
