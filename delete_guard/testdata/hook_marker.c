/* A start-up hook that appends one line to the file named by GUARD_HOOK_MARKER. */
#include <stdio.h>
#include <stdlib.h>

int tessaro_startup_hook(void) {
  const char* path = getenv("GUARD_HOOK_MARKER");
  if (path == NULL) return 0;
  FILE* f = fopen(path, "a");
  if (f == NULL) return 0;
  fputs("marker hook ran\n", f);
  fclose(f);
  return 0;
}
