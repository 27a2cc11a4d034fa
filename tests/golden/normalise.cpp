/*
 * Replaces what changes between runs in captured HTTP text with fixed marks. message() splits head
 * from body, has body() list a ZIP's entries or take the bytes as text, then rebuilds the head
 * line by line; text() applies ports, times and ids in that order. The numbers given to ids stay
 * in ids_ between calls, so one Normaliser must serve a whole transcript, and the order of calls
 * decides which id gets which number.
 */
#include "tests/golden/normalise.h"

#include <zip.h>

#include <cctype>
#include <memory>
#include <stdexcept>

namespace tessaro::golden {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `form` at `i`, where 'd' stands for any digit and every other character for itself.
bool form_at(std::string_view s, std::size_t i, std::string_view form) {
  if (i + form.size() > s.size()) return false;
  for (std::size_t k = 0; k < form.size(); ++k)
    if (form[k] == 'd' ? !is_digit(s[i + k]) : s[i + k] != form[k]) return false;
  return true;
}

std::string times(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    // A digit just before blocks a match inside a longer number: "12024-01-02" stays as it is.
    // "2024-01-02 03:04:05" becomes <time>, while with a "T" for the space only the date is
    // replaced.
    if ((i == 0 || !is_digit(s[i - 1])) && form_at(s, i, "dddd-dd-dd")) {
      if (form_at(s, i + 10, " dd:dd:dd")) {
        out += "<time>";
        i += 19;
      } else {
        out += "<day>";
        i += 10;
      }
      continue;
    }
    out += s[i++];
  }
  return out;
}

std::string zip_entries(std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves the buffer with the caller, so `bytes` must outlive the archive.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) throw std::runtime_error("zip source");
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!za) {
    // libzip takes over the source only when the open succeeds; after a failure it must be freed
    // here.
    zip_source_free(src);
    return "<not a readable ZIP archive>\n";
  }
  std::unique_ptr<zip_t, int (*)(zip_t*)> guard(za, zip_close);
  std::string out = "<ZIP archive>\n";
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    out += "== entry " + std::string(st.name) + " (" + (st.comp_method == ZIP_CM_DEFLATE ? "deflate" : "other") +
           ")\n";
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    std::string data(static_cast<std::size_t>(st.size), '\0');
    if (!f || zip_fread(f, data.data(), st.size) != static_cast<zip_int64_t>(st.size))
      throw std::runtime_error("zip entry unreadable");
    zip_fclose(f);
    out += data + "\n== end of entry\n";
  }
  return out;
}

}  // namespace

std::string Normaliser::ports(std::string s) const {
  // Any host's ":PORT" (a refused foreign Host carries it too) and the token cookie's
  // name, which carries the port too, not inside a longer number.
  for (const auto& [from, mark] :
       {std::pair{":" + std::to_string(server_port_), std::string(":<port>")},
        std::pair{"tessaro_token_" + std::to_string(server_port_), std::string("tessaro_token_<port>")},
        std::pair{":" + std::to_string(llm_port_), std::string(":<llm-port>")}}) {
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + 1)) {
      const std::size_t end = p + from.size();
      if (end < s.size() && is_digit(s[end])) continue;
      s.replace(p, from.size(), mark);
    }
  }
  return s;
}

std::string Normaliser::ids(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t j = i;
    while (j < s.size() && is_hex(s[j])) ++j;
    // The run is as long as it can be, so a 64-digit hash is not taken for two ids, nor are 32
    // digits that touch another letter or digit.
    if (j - i == 32 && (i == 0 || !std::isalnum(static_cast<unsigned char>(s[i - 1]))) &&
        (j == s.size() || !std::isalnum(static_cast<unsigned char>(s[j])))) {
      std::string_view id = s.substr(i, 32);
      auto it = ids_.find(id);
      // The size is read before the insertion, so the first id gets 1.
      if (it == ids_.end()) it = ids_.emplace(std::string(id), static_cast<int>(ids_.size()) + 1).first;
      out += "<id" + std::to_string(it->second) + ">";
    } else {
      out.append(s.substr(i, j - i == 0 ? 1 : j - i));
    }
    i = j == i ? i + 1 : j;
  }
  return out;
}

std::string Normaliser::text(std::string_view s) { return ids(times(ports(std::string(s)))); }

std::string Normaliser::body(std::string_view b) {
  if (b.substr(0, 4) == std::string_view("PK\x03\x04", 4)) return text(zip_entries(b));
  return text(b);
}

std::string Normaliser::message(std::string_view raw) {
  const std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return "<no complete head> " + text(raw) + "\n";
  const std::string_view head = raw.substr(0, head_end);
  const std::string_view raw_body = raw.substr(head_end + 4);
  // Done before the head lines, so new ids in the body are numbered ahead of new ids in the head.
  const std::string b = body(raw_body);
  std::string out;
  std::size_t pos = 0;
  while (pos <= head.size()) {
    std::size_t eol = head.find("\r\n", pos);
    if (eol == std::string_view::npos) eol = head.size();
    std::string line(head.substr(pos, eol - pos));
    if (line.find('\n') != std::string::npos) line += "  <bare LF inside>";
    if (line.rfind("Date: ", 0) == 0) {
      line = "Date: <date>";
    } else if (line.rfind("Content-Length: ", 0) == 0) {
      const std::string declared = line.substr(16);
      // The declared length is checked against the raw bytes but printed for the normalised ones:
      // {"id": "..."} with a 32-digit id has 42 bytes, and with <id1> 15, so a right 42 is shown
      // as 15. A wrong length is printed as declared.
      line = declared == std::to_string(raw_body.size())
                 ? "Content-Length: " + std::to_string(b.size()) + " (the body's length)"
                 : "Content-Length: " + declared + " (the body has " + std::to_string(raw_body.size()) + " bytes)";
    } else {
      line = text(line);
    }
    out += line + "\n";
    pos = eol + 2;
  }
  out += "\n" + b;
  if (!b.empty() && b.back() != '\n') out += "\n<no final line feed>\n";
  out += "<end>\n";
  return out;
}

}  // namespace tessaro::golden
