/*
 * Gives the guard's tests a place to work and ways to observe results. Scratch builds a folder of
 * its own for each instance outside the temp roots and removes it in its destructor, and ScopedEnv
 * does the same kind of undoing for one environment variable. The file helpers look at links
 * themselves where that matters. run_probe and run_in_child move work into another process, for
 * behaviour that depends on a clean environment or changes the process for good.
 */
#include "delete_guard/test_support.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "delete_guard/paths.h"

namespace fs = std::filesystem;

namespace tessaro::guard::testing {
namespace {

// Asks the guard's own path functions, so that the fixtures and the guard agree on what a temp
// root is.
bool in_temp_root(const fs::path& p) {
  return is_under_os_tmp_dir(p.string(), build_os_tmp_dirs(tmp_root_candidates()));
}

// Scratch folders must lie outside the temp roots, where deletions are real. The build
// tree is the first choice; a build tree inside a temporary directory (a clone under
// /tmp) falls back to /var/tmp.
std::string scratch_base() {
  // Computed once, on first use. A test that later changes HOME, the build variable or the working
  // directory does not move the base.
  static const std::string base = [] {
    const char* build = std::getenv("TESSARO_BUILD_DIR");
    fs::path first = (build != nullptr && *build != '\0' ? fs::path(build) : fs::current_path()) / "delete_guard_scratch";
    if (!in_temp_root(first)) return first.string();
    // /var/tmp is no temp root of the guard's, and every user can reach it (some tests
    // drop privileges); the cache directory is the last resort.
    fs::path second = "/var/tmp/tessaro-delete-guard-scratch";
    if (!in_temp_root(second)) return second.string();
    const char* home = std::getenv("HOME");
    return (fs::path(home != nullptr && *home != '\0' ? home : "/") / ".cache" / "tessaro-delete-guard-scratch").string();
  }();
  return base;
}

}  // namespace

Scratch::Scratch() {
  static std::atomic<int> counter{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
  // Names of parameterised tests contain slashes, which would otherwise turn into nested folders.
  std::replace(name.begin(), name.end(), '/', '_');
  // The process id keeps test processes running side by side apart, and the counter keeps apart
  // several folders within one test, as in Suite.Test-4242-0 and Suite.Test-4242-1.
  path_ = scratch_base() + "/" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  fs::remove_all(path_);
  fs::create_directories(path_);
  // canonical needs an existing path, so it comes after the creation. With links resolved, the
  // check below sees where the folder really lies.
  path_ = fs::canonical(path_).string();
  // Inside a temp root every deletion would be real and the trash tests meaningless.
  if (in_temp_root(path_)) {
    ADD_FAILURE() << "the build tree must lie outside the temporary directories: " << path_;
  }
}

// Errors go to an error code here, because an exception leaving a destructor would end the test
// program.
Scratch::~Scratch() {
  std::error_code ec;
  // Undo permission changes a test made, then remove everything.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Removing an entry needs write and search permission on its folder, so only folders are
    // changed. This happens before the iterator steps on and descends into the folder. Links are
    // left out because the change would reach their target, perhaps outside the scratch folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string Scratch::make_dir(const std::string& rel) const {
  std::string p = *this / rel;
  fs::create_directories(p);
  return p;
}

std::string Scratch::make_file(const std::string& rel, const std::string& content) const {
  std::string p = *this / rel;
  fs::create_directories(fs::path(p).parent_path());
  write_file(p, content);
  return p;
}

std::string Scratch::make_link(const std::string& rel, const std::string& target) const {
  std::string p = *this / rel;
  fs::create_directories(fs::path(p).parent_path());
  if (::symlink(target.c_str(), p.c_str()) != 0) throw std::runtime_error("symlink " + p);
  return p;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is copied at once, since the pointer from getenv may not survive the setenv
  // below. old_ stays without a value only if the variable was unset, so an empty variable is
  // restored as empty and not removed.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

// Uses lstat, so a link whose target is gone still exists.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string read_link(const std::string& path) {
  std::error_code ec;
  return fs::read_symlink(path, ec).string();
}

struct stat lstat_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path);
  return st;
}

// The mode is set with chmod after writing, so the umask does not narrow it and an existing file
// gets it too.
void write_file(const std::string& path, const std::string& content, mode_t mode) {
  {
    // The inner block closes the stream before the mode is set and the caller goes on; a script
    // still open for writing may be refused execution.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(path.c_str(), mode);
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(path, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void write_script(const std::string& path, const std::string& body) {
  fs::create_directories(fs::path(path).parent_path());
  write_file(path, "#!/bin/sh\n" + body + "\n", 0755);
}

// The environment is built from nothing, so variables of the test process, such as a hook path or
// a helper directory, reach the probe only when a test passes them in env.
RunResult run_probe(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                    const std::string& probe) {
  std::vector<std::string> argv{probe};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envv{"PATH=/usr/local/bin:/usr/bin:/bin"};
  // The sanitizers' settings travel with the probe when the tests run under them.
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) envv.push_back(std::string(keep) + "=" + v);
  }
  for (const auto& [k, v] : env) envv.push_back(k + "=" + v);
  return run_captured(argv, std::chrono::seconds(60), envv);
}

std::string node_binary() {
  for (const char* candidate : {"/usr/bin/node", "/usr/local/bin/node"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

std::string run_in_child(const std::function<std::string()>& setup, const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  // Output still buffered at the fork would exist in both processes and could be written twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    std::string result;
    try {
      // An empty result from setup means go on; anything else becomes the result and body does not
      // run.
      result = setup();
      if (result.empty()) result = body();
    } catch (const std::exception& e) {
      result = std::string("exception: ") + e.what();
    } catch (...) {
      result = "unknown exception";
    }
    [[maybe_unused]] ssize_t n = ::write(fds[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string result;
  char buf[4096];
  // The loop ends when no write end is open any more, which is why the parent closes its own
  // first. Reading comes before waitpid because a child with more output than the pipe holds would
  // block, and both would wait for ever.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) result.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  // st is the raw wait status and not the exit code: on Linux, death by signal 9 shows as 9 and
  // exit code 1 as 256.
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) result += " (child ended with status " + std::to_string(st) + ")";
  return result;
}

}  // namespace tessaro::guard::testing
