#pragma once
// Course bundles: a ZIP with "meta.json" (course settings without the API key, resource
// list) and "chunks.jsonl" (one chunk per line, in storage order).
#include <optional>
#include <string>
#include <string_view>

#include "server/http/handler.h"

namespace tessaro::library {

// GET /api/courses/{cid}/export: the bundle as an attachment "course.tutorbundle".
void api_course_export(http::Handler& h, const std::string& cid);
// POST /api/courses/import with {"data": Base64 of a bundle}: a new course, in one
// transaction; answers {"id", "name", "chunks"}.
void api_course_import(http::Handler& h);

// The reading step of an import, without a database: "meta.json" and the chunk lines of
// a bundle's archive. Throws std::runtime_error with a description when the bytes are not
// a readable bundle (not a ZIP archive, an entry missing, text that is not UTF-8,
// "meta.json" not JSON); the caller checks the shape of what it gets.
class BundleReader {
 public:
  explicit BundleReader(std::string_view zip_bytes);
  // "meta.json" as parsed: any JSON value.
  const Json& meta() const { return meta_; }
  // The next line of "chunks.jsonl" that is JSON (any JSON value), in order; blank lines
  // and lines that are not JSON are skipped. Nothing after the last.
  std::optional<Json> next_chunk();

 private:
  Json meta_;
  std::string chunks_;  // valid UTF-8
  std::size_t next_ = 0;
  bool done_ = false;
};

// The UTF-8 bytes of `text` with everything but ASCII letters, digits and "-._~"
// written as %XX (upper-case hex), for a filename* parameter.
std::string rfc5987_encode(std::string_view text);

}  // namespace tessaro::library
