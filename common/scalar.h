#pragma once
// A single value stored or answered exactly as a request gave it: null, a truth value, a
// whole number, a real or text. What the request fields that are not required to be text
// become once read, so that the store and the core never hold a raw JSON value.
#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json_writer.h"

namespace tessaro {

class Scalar {
 public:
  // Whole numbers above the signed 64-bit range keep their value as unsigned, so that
  // writing one out again gives the digits it came with.
  using Value = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string>;

  Scalar() : v_(nullptr) {}
  Scalar(std::nullptr_t) : v_(nullptr) {}
  explicit Scalar(bool b) : v_(b) {}
  explicit Scalar(std::int64_t i) : v_(i) {}
  explicit Scalar(std::uint64_t u);
  explicit Scalar(double d) : v_(d) {}
  Scalar(std::string s) : v_(std::move(s)) {}
  Scalar(std::string_view s) : v_(std::string(s)) {}
  Scalar(const char* s) : v_(std::string(s)) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool is_text() const { return std::holds_alternative<std::string>(v_); }
  // The text; REQUIRES: is_text().
  const std::string& text() const { return std::get<std::string>(v_); }
  // The text, or nothing for any other value.
  const std::string* if_text() const { return std::get_if<std::string>(&v_); }
  const Value& value() const { return v_; }

  friend bool operator==(const Scalar&, const Scalar&) = default;

 private:
  Value v_;
};

// `value` as a Scalar, of its own type. Arrays and objects are not scalars: they fail
// with std::runtime_error naming `what` and the JSON type, as a binding to the database
// refused them, so a request that sends one keeps its answer.
Scalar to_scalar(const Json& value, std::string_view what);
// True for the values to_scalar refuses.
inline bool is_structured(const Json& value) { return value.is_array() || value.is_object(); }

// A request value stored as sent, read before it is known whether it will be stored:
// an array or an object is kept as the name of its kind and refused only where it comes
// to be stored (store::Stmt::bind), so that an answer that never stores it is the same.
struct AsSent {
  Scalar value;                       // null for an array or an object
  const char* structured = nullptr;   // "list" for an array, "dict" for an object
  friend bool operator==(const AsSent&, const AsSent&) = default;
};
AsSent as_sent(const Json& value);

// The JSON value of the same type: an integer stays an integer, a real a real.
Json to_json(const Scalar& s);

}  // namespace tessaro
