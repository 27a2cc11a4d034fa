#pragma once
// One writer for every JSON text whose exact form matters (API answers, bundles,
// upstream request bodies, report lines). Floats are written in the shortest form that
// reads back, as 70.0, 0.4312, 1e-05, 1e+16.
#include <nlohmann/json.hpp>
#include <cstddef>
#include <limits>
#include <stdexcept>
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

// How deep JSON from outside (request bodies, bundles) may nest: far beyond any real
// document, and it keeps the parser from building millions of levels out of "[[[[...".
inline constexpr std::size_t kMaxInputDepth = 512;

// What parse_json throws for text nested deeper than its limit.
class JsonDepthError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses JSON text; throws std::runtime_error with a short description on failure.
// Invalid UTF-8 inside strings is an error. Arrays and objects nested more than
// `max_depth` levels throw JsonDepthError as soon as the parser reaches the level
// beyond, so the cost of refusing stays that of the first `max_depth` levels. A repeated
// key keeps its first place and takes its last value. The time is in proportion to the
// text, whatever its shape (many small objects, one object of many keys, deep nesting).
Json parse_json(std::string_view text, std::size_t max_depth = std::numeric_limits<std::size_t>::max());

// What a parse did beside reading the text: each value placed and each key compared while
// looking for a repeated key counts one visit. It stays within a small multiple of the
// values and keys of the text, whatever its shape.
struct JsonParseWork {
  std::size_t visits = 0;
};

// parse_json, with the plain string values of `long_string` characters or more set aside
// while the rest is parsed (parse_json's own threshold is 64 KiB): the same value, or the
// same failure. Apart for the fuzz test, which meets long strings only this way. `work`,
// when given, has this parse's visits added (for the tests).
Json parse_json_setting_aside(std::string_view text, std::size_t max_depth, std::size_t long_string,
                              JsonParseWork* work = nullptr);

}  // namespace tessaro
