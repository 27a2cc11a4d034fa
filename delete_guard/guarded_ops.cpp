#include "delete_guard/guarded_ops.h"

#include "delete_guard/paths.h"

namespace fs = std::filesystem;

namespace tessaro::guard {
namespace {

using Policy = std::shared_ptr<const GuardPolicy>;

enum class Kind { any_but_dir, dir, empty_dir };

// What the guard does with one call.
enum class Verdict { pass, missing, trash };

Verdict decide(const GuardPolicy& policy, const std::string& abs, Kind wanted) {
  if (is_under_os_tmp_dir(abs, policy.tmp_roots) || is_site_packages_temp_dir(abs)) return Verdict::pass;
  EntryStatus s = safe_lstat(abs);
  if (s.state == EntryState::missing) return Verdict::missing;
  if (s.state == EntryState::unreadable) return Verdict::pass;
  bool is_dir = S_ISDIR(s.st.st_mode);
  if (wanted == Kind::any_but_dir ? is_dir : !is_dir) return Verdict::pass;
  if (wanted == Kind::empty_dir && !is_dir_empty(abs)) return Verdict::pass;
  return Verdict::trash;
}

// The verdict for a caller's path; an empty path names nothing and is left to the
// platform, which refuses it (made absolute it would name the current directory).
Verdict decide_for(const GuardPolicy& policy, const fs::path& p, Kind wanted, std::string& abs) {
  if (p.empty()) return Verdict::pass;
  abs = abs_path(p.native());
  return decide(policy, abs, wanted);
}

std::function<void(const fs::path&)> guard_file_op(Policy policy,
                                                   std::function<void(const fs::path&)> DeleteOps::*which) {
  return [policy, which](const fs::path& p) {
    std::string abs;
    if (decide_for(*policy, p, Kind::any_but_dir, abs) != Verdict::trash) return (policy->orig.*which)(p);
    policy->try_trash(abs);
  };
}

std::function<void(const fs::path&)> guard_dir_op(Policy policy,
                                                  std::function<void(const fs::path&)> DeleteOps::*which) {
  return [policy, which](const fs::path& p) {
    std::string abs;
    if (decide_for(*policy, p, Kind::empty_dir, abs) != Verdict::trash) return (policy->orig.*which)(p);
    policy->try_trash(abs);
  };
}

}  // namespace

DeleteOps make_guarded_ops(Policy policy) {
  DeleteOps g;
  g.remove = guard_file_op(policy, &DeleteOps::remove);
  g.unlink = guard_file_op(policy, &DeleteOps::unlink);
  g.rmdir = guard_dir_op(policy, &DeleteOps::rmdir);
  g.path_rmdir = guard_dir_op(policy, &DeleteOps::path_rmdir);
  g.path_unlink = [policy](const fs::path& p, bool missing_ok) {
    std::string abs;
    Verdict v = decide_for(*policy, p, Kind::any_but_dir, abs);
    if (v == Verdict::missing && missing_ok) return;
    if (v != Verdict::trash) return policy->orig.path_unlink(p, missing_ok);
    policy->try_trash(abs);
  };
  g.rmtree = [policy](const fs::path& p, bool ignore_errors, const RmtreeOnError& on_error) {
    std::string abs;
    if (decide_for(*policy, p, Kind::dir, abs) != Verdict::trash) return policy->orig.rmtree(p, ignore_errors, on_error);
    try {
      policy->try_trash(abs);
    } catch (const std::exception&) {
      // ExitRequest is no std::exception: a refusal of the bulk guard passes by here.
      if (ignore_errors) return;
      if (!on_error) throw;
      on_error(TreeStep::rmtree, p, std::current_exception());
    }
  };
  // With a directory descriptor the guard stays out of the way.
  g.remove_at = policy->orig.remove_at;
  g.unlink_at = policy->orig.unlink_at;
  g.rmdir_at = policy->orig.rmdir_at;
  g.rmtree_at = policy->orig.rmtree_at;
  return g;
}

}  // namespace tessaro::guard
