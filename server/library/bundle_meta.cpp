/*
 * Turns a bundle's parsed "meta.json" and its raw chunk lines into structs an import can store,
 * throwing on structural faults. read_meta handles the course and its resources, chunk_of one line
 * at a time. Both build resource keys through bundle_id_key, which is what lets a chunk be matched
 * to its resource, so the two must keep using the same form.
 */
#include "server/library/bundle_meta.h"

#include <stdexcept>

#include "common/request_fields.h"
#include "common/unicode.h"
#include "server/library/bundle_reader.h"
#include "server/store/book_files.h"

namespace tessaro::library {
namespace {

// The entry the original of `r` would be in: only a text id and a kept type name one,
// so any other entry of the archive is never looked at.
void locate_original(BundleResource& r, const Json& id) {
  if (!id.is_string() || !r.rtype.is_string()) return;
  auto ext = store::book_ext(r.rtype.get_ref<const std::string&>());
  // `ext` and `book` are set together or both stay empty, so an empty `book` is enough to tell
  // that there is no original to look for.
  if (!ext) return;
  r.ext = *ext;
  r.book = book_entry(id.get_ref<const std::string&>(), *ext);
}

}  // namespace

// JSON text keeps ids of different types apart: the number 7 gives 7, the string "7" keeps its
// quotes. Any JSON value can serve as an id this way.
std::string bundle_id_key(const Json& id) { return write_json(id, JsonStyle{-1, false, false}); }

BundleMeta read_meta(const Json& meta_json, const std::string& now) {
  const Json& meta = require_object(meta_json, "meta.json ");
  const Json empty = Json::object();
  auto course_it = meta.find("course");
  const Json& course = course_it == meta.end() ? empty : require_object(*course_it, "meta.json 的 course ");
  BundleMeta m;
  m.name = trimmed_name(course, "name");
  // A name of blanks only is empty after trimming and gets the default too.
  if (m.name.empty()) m.name = "导入的课程";
  require_short_text(m.name, "name");
  require_short_fields(course, {"desc", "provider", "base_url", "model", "teaching_mode"});
  m.desc = get_or(course, "desc", "");
  m.provider = get_or(course, "provider", "");
  m.base_url = get_or(course, "base_url", "");
  m.model = get_or(course, "model", "");
  // The field is a double and cannot keep a null as its neighbours do, so an absent key is passed
  // on as null with 0.7 as the fallback.
  m.temperature = safe_float(get_or(course, "temperature", nullptr), 0.7);
  m.teaching_mode = get_or(course, "teaching_mode", "socratic");
  auto res_it = meta.find("resources");
  // A document without "resources" is accepted and leaves the list empty.
  if (res_it != meta.end()) {
    if (!res_it->is_array()) throw std::runtime_error("meta.json 的 resources 不是数组");
    for (const Json& r : *res_it) {
      require_object(r, "meta.json 的资源条目");
      require_short_bytes(member(r, "filename"), "filename", kMaxFileNameBytes);  // as an upload's
      const Json id = get_or(r, "id", nullptr);
      BundleResource res{bundle_id_key(id), get_or(r, "filename", "resource"), get_or(r, "rtype", ""),
                         get_or(r, "added_at", now), get_or(r, "chunk_count", 0), "", ""};
      // Takes the id itself, not `old_id`: the key of a text id carries JSON quotes, which would
      // not match the entry's name.
      locate_original(res, id);
      m.resources.push_back(std::move(res));
    }
  }
  return m;
}

std::optional<BundleChunk> chunk_of(std::string_view line) {
  if (trim(line).empty()) return std::nullopt;
  Json c;
  try {
    // The two failures part here: a line nested too deep refuses the bundle, while one that is not
    // JSON is just skipped.
    c = parse_json(line, kMaxInputDepth);
  } catch (const JsonDepthError& e) {
    throw BundleError(std::string("chunks.jsonl 中有一行的 ") + e.what());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Placed after the try block so that its exception reaches the caller and is not swallowed as a
  // skipped line.
  require_object(c, "chunks.jsonl 的一行");
  return BundleChunk{bundle_id_key(get_or(c, "resource_id", nullptr)), get_or(c, "text", ""), get_or(c, "chapter", ""),
                     get_or(c, "page", nullptr)};
}

}  // namespace tessaro::library
