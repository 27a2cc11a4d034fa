/*
 * Maps the tail of a request path to a file below a base directory and sends that file.
 * resolve_static decides from the text of the paths alone, without touching the disk; serve_file
 * does the disk access and takes its path as given, with no containment check of its own. The
 * content type comes from the file name, never from the bytes.
 */
#include "server/http/static_files.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <vector>

#include "common/split.h"

namespace tessaro::http {

std::string_view _ctype(std::string_view p) {
  auto ends = [&](std::string_view suffix) { return p.size() >= suffix.size() && p.substr(p.size() - suffix.size()) == suffix; };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "application/javascript; charset=utf-8";
  if (ends(".json")) return "application/json; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".md")) return "text/markdown; charset=utf-8";
  return "application/octet-stream";
}

namespace {
// Lexical normalisation of an absolute POSIX path: no ".", no "..", no doubled "/".
std::string normalise(std::string_view p) {
  std::vector<std::string_view> parts;
  for (std::string_view seg : split(p, '/', Empties::drop)) {
    if (seg == "..") {
      // At the root a ".." has nothing to remove and is ignored, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (seg != ".") {
      parts.push_back(seg);
    }
  }
  std::string out;
  for (auto s : parts) {
    out += '/';
    out += s;
  }
  return out.empty() ? "/" : out;
}
}  // namespace

std::optional<std::filesystem::path> resolve_static(const std::filesystem::path& static_dir, std::string_view rest) {
  std::string base = normalise(static_dir.string());
  // An absolute rest replaces the base when joined, and so leaves the directory.
  std::string joined = !rest.empty() && rest[0] == '/' ? std::string(rest) : base + "/" + std::string(rest);
  std::string full = normalise(joined);
  // The closing slash keeps a sibling out: with base "/srv/www", the path "/srv/www2/a" starts
  // with the base but not with "/srv/www/". The root already ends in one.
  std::string prefix = base == "/" ? "/" : base + "/";
  // The base itself is one character shorter than the prefix, so the size test turns it down.
  if (full.size() <= prefix.size() || full.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return std::filesystem::path(full);
}

void serve_file(Handler& h, const std::filesystem::path& file) {
  std::error_code ec;
  // With `ec` passed, a missing file or a failed lookup gives false instead of throwing, and so
  // ends in the 404.
  if (!std::filesystem::is_regular_file(file, ec)) {
    h.send_error(ErrorCode::not_found, Json{{"error", "not found"}});
    return;
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  // A failed open leaves failbit without eofbit. An empty file sets failbit on `data`, not on
  // `in`, so it still goes out as an empty 200.
  if (!in && !in.eof()) {
    // Unreadable file: no answer, the connection just closes.
    std::cerr << "static file read failed: " << file.string() << "\n";
    return;
  }
  h._send(200, data.str(), _ctype(file.string()));
}

}  // namespace tessaro::http
