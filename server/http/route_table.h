#pragma once
// The API's routing table as data: rows of method, path pattern and endpoint, tried in
// the table's order; the first row that matches answers. The server's own table is
// server/api_table.cpp; tests build small tables of their own.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/handler.h"

namespace tessaro::http {

// The path segments a pattern names in braces, in path order (none for a pattern without).
using PathIds = std::vector<std::string>;
// An endpoint, with the ids its row's pattern captured.
using Endpoint = std::function<void(Handler&, const PathIds& ids)>;

// A pattern is a path of segments: a literal matches itself, "{name}" matches any one
// segment and passes it as the next id, "{name}.png" a segment that ends in ".png" after
// at least one character and passes what stands before the ending, and a last segment
// "..." matches any further segments, none included. Paths are compared after splitting at "/" with empty
// segments dropped, so doubled and trailing slashes change nothing.
struct Route {
  Route(std::string method, std::string_view pattern, Endpoint endpoint);
  // An endpoint without an id; a null one leaves the row without endpoint.
  Route(std::string method, std::string_view pattern, void (*endpoint)(Handler&));

  std::string method;                 // "GET", "POST", "DELETE"
  std::string pattern;                // as written, for reading and tests
  std::vector<std::string> segments;  // the pattern split
  Endpoint endpoint;                  // empty: answered 501 {"error": "not implemented"}

  // True when the row takes `method` on the path `segs`; sets `ids` then.
  bool matches(std::string_view method, const std::vector<std::string>& segs, PathIds& ids) const;
};

using RouteTable = std::vector<Route>;

// The first row of `table` that takes `method` on `path`, or null; sets `ids` then.
const Route* match_route(const RouteTable& table, std::string_view method, std::string_view path, PathIds& ids);

}  // namespace tessaro::http
