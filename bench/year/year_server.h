#pragma once
// Servers on copies of the year database: each binary gets a base copy that it has
// started on once (so its own migrations are done, and no other binary's), and every
// run starts on a fresh copy of that base, so no run sees another run's writes.
#include <filesystem>
#include <memory>
#include <string>

#include "bench/year/scratch.h"
#include "tests/support/server_process.h"

namespace tessaro::bench::year {

struct Binary {
  std::string label;  // "before" or "after"
  std::filesystem::path path;
};

// `binary` started on `data_dir`, once it answers GET /api/version; `ready_s` gets the
// seconds to that answer. Throws, with the server's standard error, when it ends first
// or does not answer within two minutes. It ends itself when this process is gone.
std::unique_ptr<testing::ServerProcess> start_server(const Binary& binary, const std::filesystem::path& data_dir,
                                                     double& ready_s);

// The year database copied for `binary`, pointed at the model service at `base_url`,
// and started on once; `first_start_s` gets that start's time to its first answer.
// The copy lives in a folder of `scratch`.
std::filesystem::path prepare_base(const Binary& binary, const std::filesystem::path& year_db,
                                   const std::string& base_url, Scratch& scratch, double& first_start_s);

// A server of `binary` on a fresh copy of `base` in a folder of `scratch`; the copy goes
// with the object.
class YearServer {
 public:
  YearServer(const Binary& binary, const std::filesystem::path& base, Scratch& scratch);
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
