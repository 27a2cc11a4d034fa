/* A start-up hook whose entry point reports a failure. */
int tessaro_startup_hook(void) { return 3; }
