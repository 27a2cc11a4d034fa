#pragma once
// The run's scratch folder, <temp>/tessaro-year-<pid>, for the base copies and every
// server's copy: a few hundred megabytes that an interrupted run cannot clear, so each
// run first removes the scratch folders of runs whose process is gone.
#include <filesystem>
#include <string>

namespace tessaro::bench::year {

class Scratch {
 public:
  Scratch();
  ~Scratch();  // removes the folder and everything in it
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // A new empty folder inside, named `prefix` and a number.
  std::filesystem::path fresh(const std::string& prefix);

 private:
  std::filesystem::path root_;
  int made_ = 0;
};

}  // namespace tessaro::bench::year
