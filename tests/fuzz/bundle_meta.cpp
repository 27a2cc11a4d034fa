// What an import makes of a bundle's text: "meta.json" into the course and resource
// rows, each line of "chunks.jsonl" into a chunk row, without a database. The input is
// "meta.json", a NUL byte, then the lines (as the reader hands them over: valid UTF-8,
// split at line feeds). A refusal is one of the failures the import answers, never any
// other exception; what is read is what the rows take.
#include <stdexcept>

#include "common/errors.h"
#include "common/request_fields.h"
#include "common/scalar.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "server/library/bundle_meta.h"
#include "server/library/bundle_reader.h"
#include "server/retrieval/list_pages.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace tessaro;
using namespace tessaro::library;

// A value bound to a column: an array or an object is refused there with
// std::runtime_error, as the import's transaction would meet it.
void bind(const Json& value) {
  try {
    (void)to_scalar(value, "field");
    FUZZ_CHECK(!is_structured(value));
  } catch (const std::runtime_error&) {
    FUZZ_CHECK(is_structured(value));
  }
  FUZZ_CHECK((as_sent(value).structured != nullptr) == is_structured(value));
}

void check_meta(std::string_view text) {
  Json meta;
  try {
    meta = parse_json(text, kMaxInputDepth);
  } catch (const std::exception&) {
    return;  // the reader refuses it before read_meta
  }
  try {
    const BundleMeta m = read_meta(meta, "2026-01-02 03:04:05");
    FUZZ_CHECK(!m.name.empty() && is_valid_utf8(m.name));
    FUZZ_CHECK(trim(m.name) == m.name);
    FUZZ_CHECK(cp_length(m.name) <= kMaxFieldChars);
    for (const Json* v : {&m.desc, &m.provider, &m.base_url, &m.model, &m.teaching_mode}) bind(*v);
    for (const BundleResource& r : m.resources) {
      FUZZ_CHECK(is_valid_utf8(r.old_id));
      (void)parse_json(r.old_id);  // the key is the id's JSON text
      for (const Json* v : {&r.filename, &r.rtype, &r.added_at, &r.chunk_count}) bind(*v);
      // An original is looked for only under a name of the books folder.
      FUZZ_CHECK(r.book.empty() == r.ext.empty());
      if (!r.book.empty()) {
        FUZZ_CHECK(r.rtype.is_string());
        FUZZ_CHECK(r.book.starts_with("books/") && r.book.ends_with("." + r.ext));
      }
    }
  } catch (const ApiError& e) {
    FUZZ_CHECK(e.code == ErrorCode::body_not_object || e.code == ErrorCode::bad_request ||
               e.code == ErrorCode::field_too_long);
    FUZZ_CHECK(is_valid_utf8(e.what()));
  } catch (const std::runtime_error& e) {
    FUZZ_CHECK(std::string_view(e.what()) == "meta.json 的 resources 不是数组");
  }
}

void check_line(std::string_view line) {
  try {
    const std::optional<BundleChunk> c = chunk_of(line);
    if (!c) return;
    FUZZ_CHECK(!trim(line).empty());
    FUZZ_CHECK(is_valid_utf8(c->resource_key));
    const Json again = parse_json(line, kMaxInputDepth);
    FUZZ_CHECK(c->resource_key == bundle_id_key(again.value("resource_id", Json())));
    for (const Json* v : {&c->text, &c->chapter, &c->page}) bind(*v);
    // A text chunk is also looked at as a contents or index page when it is stored.
    if (c->text.is_string()) (void)retrieval::list_page_kind(c->text.get_ref<const std::string&>());
  } catch (const BundleError& e) {
    FUZZ_CHECK(std::string_view(e.what()).starts_with("chunks.jsonl 中有一行的 "));
  } catch (const ApiError& e) {
    FUZZ_CHECK(e.code == ErrorCode::body_not_object);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader hands over valid UTF-8 only; other bytes would be refused before.
  const std::string text = utf8_replace_invalid(fuzz::as_bytes(data, size));
  const std::size_t nul = text.find('\0');
  check_meta(std::string_view(text).substr(0, nul));
  if (nul == std::string::npos) return 0;
  std::string_view lines = std::string_view(text).substr(nul + 1);
  for (;;) {
    const std::size_t nl = lines.find('\n');
    check_line(lines.substr(0, nl));
    if (nl == std::string_view::npos) break;
    lines.remove_prefix(nl + 1);
  }
  return 0;
}
