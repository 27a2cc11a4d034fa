#pragma once
// Whole numbers written as text.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaro {

// Which characters a number may be written with. The forms differ on purpose: what a
// program wrote (a command line, an HTTP header) is held to ASCII, while a person or a
// model may write full-width or other scripts' digits.
enum class Digits {
  ascii,       // ASCII digits; ASCII blanks (space, \t \n \v \f \r) around
  any_script,  // decimal digits of any script ("８５", "९०"); Unicode white space around
};

// Why read_int gave nothing.
enum class IntTextError {
  malformed,     // not a whole decimal number
  out_of_range,  // one, but below INT64_MIN or above INT64_MAX
};

// A whole decimal number: blanks around it, an optional sign, digits with single
// underscores between two of them ("42", " -1_000 ", "+007"). Its value when it lies in
// the 64-bit range, else nothing with the reason in `why` (when given). `text` is UTF-8
// for Digits::any_script; for Digits::ascii any non-ASCII byte makes it malformed.
std::optional<std::int64_t> read_int(std::string_view text, Digits digits, IntTextError* why = nullptr);

// A setting asked for as text (a query parameter): read_int with ASCII digits, clamped
// to [lo, hi]; a number beyond the 64-bit range is clamped to its side too. Nothing for
// a text that is no whole number. REQUIRES: lo <= hi.
std::optional<std::int64_t> read_int_clamped(std::string_view text, std::int64_t lo, std::int64_t hi);

// read_int with ASCII digits for a value that must be there. Throws std::invalid_argument
// "invalid literal for int() with base 10: '<text>'" for a malformed text and
// "integer too large: '<text>'" for one out of range.
std::int64_t parse_int(std::string_view text);

}  // namespace tessaro
