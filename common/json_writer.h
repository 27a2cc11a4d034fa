#pragma once
// One writer for every JSON text whose exact form matters (API answers, bundles,
// upstream request bodies, report lines). Floats are written in the shortest form that
// reads back, as 70.0, 0.4312, 1e-05, 1e+16.
#include <nlohmann/json.hpp>
#include <string>

namespace tessaro {

using Json = nlohmann::ordered_json;

struct JsonStyle {
  int indent = -1;         // < 0: one line
  bool spaced = true;      // one line: ", " and ": " (else "," and ":")
  bool ascii = false;      // non-ASCII as \u escapes (surrogate pairs beyond U+FFFF)
};

std::string write_json(const Json& value, const JsonStyle& style = {});

// The float form alone (NaN and infinities as NaN, Infinity, -Infinity).
std::string format_float(double v);

// Parses JSON text; throws std::runtime_error with a short description on failure.
// Invalid UTF-8 inside strings is an error.
Json parse_json(std::string_view text);

}  // namespace tessaro
