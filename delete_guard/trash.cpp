/*
 * Runs one move to the trash as a fixed sequence in which a throw keeps the later steps from
 * running; recording comes last, so a failed move is never reported as done.
 */
#include "delete_guard/trash.h"

#include <cstdio>
#include <stdexcept>

#include "delete_guard/windows_trash.h"

namespace tessaro::guard {

bool try_trash(TrashSetup& setup, const std::string& abs_path) {
  if (setup.fail_closed) {
    std::string message = win::fail_closed_message(abs_path);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    throw std::runtime_error(message);
  }
  check_bulk_delete_guard(abs_path, setup.bulk_guard_limit);
  if (!try_trash_via_binary(abs_path, setup.guard_dir, setup.helper_memo, setup.helper_limit)) {
    setup.platform_trash(abs_path);
  }
  record_trash(setup.report_path, abs_path);
  return true;
}

}  // namespace tessaro::guard
