/*
 * Turns a Json value into text by appending to one string that is handed down a recursive walk.
 * Containers call the walker again for each element, one depth further in, while strings and
 * object keys share one escaping routine and floats go through format_float. Object members come
 * out in the order they were inserted, since Json is nlohmann's ordered form. The style is passed
 * along unchanged, so one choice of layout and escaping holds for the whole text.
 */
#include "common/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/utf8.h"

namespace tessaro {
namespace {

void write_string(std::string& out, std::string_view s, bool ascii) {
  static const char* kHex = "0123456789abcdef";
  // Writes exactly four hex digits, so `v` must be below 0x10000; larger code points have to be
  // split first.
  auto u_escape = [&](unsigned v) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
  };
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Takes the lead byte with its continuation bytes, so that a character is decoded or copied
      // whole.
      std::size_t j = i + 1;
      while (j < s.size() && is_continuation(s[j])) ++j;
      if (!ascii) {
        out.append(s.substr(i, j - i));
      } else {
        for (char32_t cp : to_u32(s.substr(i, j - i))) {
          if (cp >= 0x10000) {
            cp -= 0x10000;
            u_escape(0xD800 + (cp >> 10));
            u_escape(0xDC00 + (cp & 0x3FF));
          } else {
            u_escape(cp);
          }
        }
      }
      i = j;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) u_escape(c);
        else out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
}

// Needs st.indent >= 0: a negative product would become a huge count in the cast.
void newline(std::string& out, const JsonStyle& st, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(st.indent * depth), ' ');
}

void write_value(std::string& out, const Json& v, const JsonStyle& st, int depth) {
  // An indent of 0 still breaks lines, and `spaced` then has no effect; the item separator drops
  // its blank because a newline follows it.
  const bool pretty = st.indent >= 0;
  const char* item_sep = pretty ? "," : (st.spaced ? ", " : ",");
  const char* key_sep = (pretty || st.spaced) ? ": " : ":";
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: out += format_float(v.get<double>()); break;
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>(), st.ascii); break;
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += item_sep;
        first = false;
        if (pretty) newline(out, st, depth + 1);
        write_value(out, e, st, depth + 1);
      }
      if (pretty) newline(out, st, depth);
      out += ']';
      break;
    }
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += item_sep;
        first = false;
        if (pretty) newline(out, st, depth + 1);
        write_string(out, it.key(), st.ascii);
        out += key_sep;
        write_value(out, it.value(), st, depth + 1);
      }
      if (pretty) newline(out, st, depth);
      out += '}';
      break;
    }
    // Binary and discarded values have no JSON form.
    default: out += "null"; break;
  }
}

}  // namespace

std::string format_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back to the same double.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci: [-]d[.ddd]e(+|-)XX
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  std::size_t epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  int exp = std::stoi(sci.substr(epos + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  int decpt = exp + 1;  // position of the decimal point relative to the digits
  std::string out;
  // Plain notation covers exponents -4 to 15: 0.0001 has decpt -3 and stays plain, 0.00001 has -4
  // and becomes 1e-05.
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out = "0." + std::string(static_cast<std::size_t>(-decpt), '0') + digits;
    } else if (static_cast<std::size_t>(decpt) >= digits.size()) {
      // 70 arrives as digit "7" with decpt 2, so one zero is added; the ".0" keeps it a float when
      // read back.
      out = digits + std::string(static_cast<std::size_t>(decpt) - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, static_cast<std::size_t>(decpt)) + "." + digits.substr(static_cast<std::size_t>(decpt));
    }
  } else {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char ebuf[16];
    // At least two exponent digits, three where needed, as in 1e+100.
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += ebuf;
  }
  return sign + out;
}

std::string write_json(const Json& value, const JsonStyle& style) {
  std::string out;
  write_value(out, value, style, 0);
  return out;
}

}  // namespace tessaro
