/*
 * Turns a path into a file reference and moves that reference to the trash, stopping at the first
 * nonzero status with a runtime_error.
 */
#include "delete_guard/macos_trash.h"

#include <cstring>
#include <stdexcept>

#include "common/utf8.h"

namespace tessaro::guard::mac {
namespace {

// A status without a system comment is reported by its number, for example "OSStatus -1".
[[noreturn]] void fail(CoreServicesCalls& calls, std::int32_t status) {
  const char* comment = calls.status_comment(status);
  throw std::runtime_error(comment != nullptr ? utf8_replace_invalid(comment) : "OSStatus " + std::to_string(status));
}

}  // namespace

void platform_trash(CoreServicesCalls& calls, const std::string& abs_path) {
  FSRef ref;
  std::memset(&ref, 0, sizeof ref);
  std::int32_t status = calls.path_make_ref(abs_path, kFSPathMakeRefDoNotFollowLeafSymlink, &ref, nullptr);
  if (status != 0) fail(calls, status);
  status = calls.move_object_to_trash_sync(ref, nullptr, kFSFileOperationDefaultOptions);
  if (status != 0) fail(calls, status);
}

}  // namespace tessaro::guard::mac
