/*
 * Sorts one raw line of the event stream into nothing to relay, a piece of text or a broken chunk,
 * keeping no state between lines. The checks go from the outside in, so each level's type is
 * settled before a key is looked up in it.
 */
#include "server/gateway/sse.h"

#include "common/json_writer.h"
#include "common/truthiness.h"
#include "common/unicode.h"
#include "common/utf8.h"

namespace tessaro::gateway {
namespace {

StreamLine broken(std::string what) { return {StreamLine::Kind::broken, std::move(what)}; }

}  // namespace

StreamLine read_stream_line(std::string_view raw) {
  std::string decoded = utf8_replace_invalid(raw);
  std::string_view line = trim(decoded);  // also drops the carriage return of CRLF
  if (!line.starts_with("data:")) return {};
  std::string_view payload = trim(line.substr(5));
  if (payload == "[DONE]") return {};  // the service ends the body itself; keep reading
  Json chunk;
  try {
    chunk = parse_json(payload);
  } catch (const std::exception&) {
    // Text that does not parse is skipped, while valid JSON of the wrong shape, such as 42, is
    // broken.
    return {};
  }
  if (!chunk.is_object()) return broken(std::string("chunk is a JSON ") + chunk.type_name() + ", not an object");
  auto choices = chunk.find("choices");
  if (choices == chunk.end() || counts_false(*choices)) return {};  // e.g. a usage chunk
  if (!choices->is_array()) return broken(std::string("choices is a ") + choices->type_name() + ", not a list");
  // An empty list has already returned above, so front() has an element; later choices are
  // ignored.
  const Json& first = choices->front();
  if (!first.is_object()) return broken(std::string("choices[0] is a ") + first.type_name() + ", not an object");
  auto delta = first.find("delta");
  // A missing delta is skipped, but a null one is broken.
  if (delta == first.end()) return {};
  if (!delta->is_object()) return broken(std::string("delta is ") + delta->type_name() + ", not an object");
  auto content = delta->find("content");
  if (content == delta->end() || counts_false(*content)) return {};  // role or finish announcements
  if (!content->is_string()) return broken(std::string("delta content is a ") + content->type_name() + ", not text");
  return {StreamLine::Kind::piece, content->get<std::string>()};
}

}  // namespace tessaro::gateway
