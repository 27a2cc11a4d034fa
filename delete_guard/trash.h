#pragma once
// Moving one entry to the trash: the sandbox refusal, the bulk-delete guard, the trash
// helper, the platform back end, and the report record, in that order.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "delete_guard/bulk_guard.h"
#include "delete_guard/trash_helper.h"

namespace tessaro::guard {

struct TrashSetup {
  bool fail_closed = false;  // Windows inside a sandbox: refuse every move
  std::string guard_dir;     // where the helper's default directory is found from
  std::string report_path;   // empty: no report
  std::function<void(const std::string& abs_path)> platform_trash;
  std::atomic<HelperMemo> helper_memo{HelperMemo::untried};
  std::chrono::milliseconds helper_limit = TRASH_HELPER_TIME_LIMIT;
  std::chrono::milliseconds bulk_guard_limit = BULK_GUARD_TIME_LIMIT;
};

// Moves the entry at `abs_path` to the trash and records it; returns true. Throws the
// failure of the helper or the back end (nothing recorded then), the fail-closed
// refusal (also written to standard error), or ExitRequest when the bulk guard refuses.
bool try_trash(TrashSetup& setup, const std::string& abs_path);

}  // namespace tessaro::guard
