// Compiled into every program that links tessaro_delete_guard (an interface source of
// that library), so that the guard is activated during static initialisation, ahead of
// the program's own initialisers, whatever the program references from the library.
#include "delete_guard/activation.h"

namespace {

__attribute__((constructor(101))) void tessaro_load_delete_guard() { tessaro::guard::load_delete_guard(); }

}  // namespace
