/*
 * Keeps one folder per process under the system's temporary directory, with the process id in its
 * name so that a later run can tell whether its owner still lives. Construction clears dead
 * owners' folders before making its own.
 */
#include "bench/year/scratch.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace tessaro::bench::year {
namespace {

constexpr std::string_view kPrefix = "tessaro-year-";

// The process id in a scratch folder's name, or 0 for any other name.
long owner(const std::string& name) {
  // A bare prefix is refused here because all_of accepts an empty string and stol would then
  // throw.
  if (name.rfind(kPrefix, 0) != 0 || name.size() == kPrefix.size()) return 0;
  const std::string digits = name.substr(kPrefix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) return 0;
  return std::stol(digits);
}

}  // namespace

Scratch::Scratch() {
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(temp, ec)) {
    const long pid = owner(entry.path().filename().string());
    if (pid > 0 && pid != ::getpid() && !std::filesystem::exists("/proc/" + std::to_string(pid)))
      std::filesystem::remove_all(entry.path(), ec);
  }
  root_ = temp / (std::string(kPrefix) + std::to_string(::getpid()));
  // The sweep skips this process's own id, so a folder left by an earlier process with the same id
  // is cleared here.
  std::filesystem::remove_all(root_, ec);
  std::filesystem::create_directories(root_);
}

Scratch::~Scratch() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path Scratch::fresh(const std::string& prefix) {
  // One counter serves all prefixes: "a" then "b" give a-1 and b-2.
  const std::filesystem::path dir = root_ / (prefix + "-" + std::to_string(++made_));
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace tessaro::bench::year
