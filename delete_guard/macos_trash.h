#pragma once
// The macOS back end's logic: a path reference that does not follow a final link, then
// the move of that reference to the trash. The platform calls sit behind
// CoreServicesCalls, so the logic builds and is tested everywhere.
#include <cstdint>
#include <string>

namespace tessaro::guard::mac {

inline constexpr std::uint32_t kFSPathMakeRefDoNotFollowLeafSymlink = 1;
inline constexpr std::uint32_t kFSFileOperationDefaultOptions = 0;

// The platform's opaque file reference.
struct FSRef {
  unsigned char hidden[80];
};

// The platform calls (CoreServices and Foundation); statuses are OSStatus values.
class CoreServicesCalls {
 public:
  virtual ~CoreServicesCalls() = default;
  virtual std::int32_t path_make_ref(const std::string& utf8_path, std::uint32_t options, FSRef* ref,
                                     bool* is_directory) = 0;
  virtual std::int32_t move_object_to_trash_sync(const FSRef& source, FSRef* target, std::uint32_t options) = 0;
  // The system's comment for a status (may be null).
  virtual const char* status_comment(std::int32_t status) = 0;
};

// Moves `abs_path` (UTF-8) to the trash; a final link goes as the link. Throws
// std::runtime_error with the system's comment for a status other than 0.
void platform_trash(CoreServicesCalls& calls, const std::string& abs_path);

}  // namespace tessaro::guard::mac
