#pragma once
// Giving the memory a big piece of work freed back to the system. glibc keeps freed heap
// memory for later allocations: after ingesting big books the server held 130 MiB where
// a restart needs 30, and only malloc_trim returns what lies between blocks still in use.
#include <cstddef>

namespace tessaro {

// Free heap memory beyond which it goes back; below it, trimming is not worth its time.
inline constexpr std::size_t kTrimAboveBytes = std::size_t{16} << 20;

// After an ingestion, an export or an import: when the allocator holds more than
// kTrimAboveBytes free in its arenas, gives the free pages back (malloc_trim(0)). Gives
// the bytes that were free before (0 where the C library is not glibc, which does
// nothing). Thread-safe; takes each arena's lock in turn.
std::size_t give_back_freed_memory();

// Calls give_back_freed_memory when it goes: declared first in an endpoint, it runs
// after every other local of the endpoint is freed, whether it answered or threw.
struct GiveBackOnExit {
  GiveBackOnExit() = default;
  GiveBackOnExit(const GiveBackOnExit&) = delete;
  GiveBackOnExit& operator=(const GiveBackOnExit&) = delete;
  ~GiveBackOnExit() { give_back_freed_memory(); }
};

}  // namespace tessaro
