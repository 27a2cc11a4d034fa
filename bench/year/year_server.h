#pragma once
// Servers on copies of the year database: each binary gets a base copy that it has
// started on once (so its own migrations are done, and no other binary's), and every
// run starts on a fresh copy of that base, so no run sees another run's writes.
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/server_process.h"

namespace tessaro::bench::year {

struct Binary {
  std::string label;  // "before" or "after"
  std::filesystem::path path;
};

// The year database copied for `binary`, pointed at the model service at `base_url`,
// and started on once; `first_start_s` gets that start's time to its first answer.
// The copy lives under `dir` until the caller removes it.
std::filesystem::path prepare_base(const Binary& binary, const std::filesystem::path& year_db,
                                   const std::string& base_url, const std::filesystem::path& dir,
                                   double& first_start_s);

// A server of `binary` on a fresh copy of `base`; the copy goes with the object.
class YearServer {
 public:
  YearServer(const Binary& binary, const std::filesystem::path& base);
  ~YearServer();
  YearServer(const YearServer&) = delete;
  YearServer& operator=(const YearServer&) = delete;

  int port() const { return process_->port(); }
  // Seconds from the start of the process to its first answer.
  double ready_s() const { return ready_s_; }
  const std::string& label() const { return label_; }
  // For a failure report: "; standard error: " and the end of it, or nothing.
  std::string stderr_note() const;

 private:
  std::string label_;
  std::filesystem::path dir_;
  std::unique_ptr<testing::ServerProcess> process_;
  double ready_s_ = 0;
};

}  // namespace tessaro::bench::year
