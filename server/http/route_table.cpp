/*
 * Splits patterns into segments when a row is built and compares request paths with them segment
 * by segment. match_route splits the request path once, with the same rule, and asks the rows in
 * table order, so a narrow pattern must stand before a wider one that also fits.
 */
#include "server/http/route_table.h"

#include <stdexcept>

#include "common/split.h"

namespace tessaro::http {
namespace {

// "{name}", or "{name}" followed by a literal ending such as ".png".
bool is_capture(const std::string& seg) {
  return seg.size() >= 2 && seg.front() == '{' && seg.find('}') != std::string::npos;
}
// The literal a capture segment ends with ("" for a plain "{name}").
std::string_view capture_ending(const std::string& seg) { return std::string_view(seg).substr(seg.find('}') + 1); }

}  // namespace

Route::Route(std::string m, std::string_view p, Endpoint e)
    : method(std::move(m)), pattern(p), segments(split<std::string>(p, '/', Empties::drop)), endpoint(std::move(e)) {
  for (std::size_t i = 0; i < segments.size(); ++i)
    if (segments[i] == "..." && i + 1 != segments.size())
      throw std::logic_error("\"...\" must end the pattern " + pattern);
}

// A null pointer has to become an empty Endpoint, not a lambda around null, because handle_api
// tests the endpoint to choose the 501.
Route::Route(std::string m, std::string_view p, void (*e)(Handler&))
    : Route(std::move(m), p, e ? Endpoint([e](Handler& h, const PathIds&) { e(h); }) : Endpoint()) {}

bool Route::matches(std::string_view m, const std::vector<std::string>& segs, PathIds& ids) const {
  if (m != method) return false;
  const bool open_end = !segments.empty() && segments.back() == "...";
  const std::size_t fixed = segments.size() - (open_end ? 1 : 0);
  // "/api/tags/{id}/..." has three fixed segments: /api/tags fails, /api/tags/t1 passes. The check
  // also keeps segs[i] in range below.
  if (open_end ? segs.size() < fixed : segs.size() != fixed) return false;
  // Gathered apart, so a row that fails halfway leaves the caller's ids untouched.
  PathIds captured;
  for (std::size_t i = 0; i < fixed; ++i) {
    if (is_capture(segments[i])) {
      const std::string_view ending = capture_ending(segments[i]);
      // The id is what stands before the ending, and never empty.
      if (segs[i].size() <= ending.size() || !std::string_view(segs[i]).ends_with(ending)) return false;
      // With "{name}.png", "a.png" passes "a"; ".png" alone was refused above.
      captured.push_back(segs[i].substr(0, segs[i].size() - ending.size()));
    } else if (segs[i] != segments[i]) {
      return false;
    }
  }
  ids = std::move(captured);
  return true;
}

const Route* match_route(const RouteTable& table, std::string_view method, std::string_view path, PathIds& ids) {
  const std::vector<std::string> segs = split<std::string>(path, '/', Empties::drop);
  for (const Route& r : table)
    if (r.matches(method, segs, ids)) return &r;
  return nullptr;
}

}  // namespace tessaro::http
