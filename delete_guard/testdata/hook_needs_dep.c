/* A start-up hook linked against a library that is not on the loader's path. */
int guard_hook_dep_value(void);

int tessaro_startup_hook(void) { return guard_hook_dep_value() == 7 ? 0 : 1; }
