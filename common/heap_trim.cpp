#include "common/heap_trim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tessaro {

std::size_t give_back_freed_memory() {
#if defined(__GLIBC__)
  // fordblks counts the free chunks of every arena; large blocks are mapped and go back
  // when freed (startup.cpp), so this is what stays resident for nothing.
  const std::size_t free_bytes = mallinfo2().fordblks;
  if (free_bytes > kTrimAboveBytes) malloc_trim(0);
  return free_bytes;
#else
  return 0;
#endif
}

}  // namespace tessaro
