#pragma once
// The loose "counts as false" test that request fields, model replies and streamed
// chunks are read with.
#include "common/json_writer.h"

namespace tessaro {

// True for null (also standing for an absent value), false, the number 0, and an empty
// text, array or object; false for every other value ("0", " ", [0] and {"a": null}
// count as true).
bool counts_false(const Json& v);

}  // namespace tessaro
