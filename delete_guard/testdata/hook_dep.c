/* A library that the hook below needs and the loader cannot find. */
int guard_hook_dep_value(void) { return 7; }
