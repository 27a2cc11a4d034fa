#pragma once
// The space reserve: a ballast file of real blocks in the data directory, so that a
// course deletion can still commit on a full disk (a deletion in write-ahead-log mode
// needs room for its log before it frees anything). A write that fails for lack of
// space releases it; it comes back once the disk has room for it and as much again.
//
// Thread-safe: request threads release and restore it concurrently.
#include <cstdint>
#include <filesystem>

namespace tessaro::store {

inline constexpr std::uint64_t RESERVE_BYTES = 8u << 20;

// Where the reserve lives (DATA_DIR/reserve.bin). Set once at start-up, before the
// first connection; notes whether a whole reserve is there but writes nothing. Until
// it is set, release_reserve() and restore_reserve() do nothing.
void set_reserve_path(const std::filesystem::path& path);

// Deletes the reserve, giving its blocks back to the file system. True when there was one.
bool release_reserve();

// Writes the reserve again when it is missing and at least twice RESERVE_BYTES are free.
// Costs nothing while the reserve is in place and one statvfs while it is missing; a
// reserve that cannot be written leaves no file behind.
void restore_reserve();

}  // namespace tessaro::store
