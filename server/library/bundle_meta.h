#pragma once
// What an import takes from a course bundle before anything is stored: the course and
// its resources from "meta.json", and the chunk of each line of "chunks.jsonl". No
// database here, so that a bundle can be checked whole before its rows are written.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_writer.h"

namespace tessaro::library {

// A resource of "meta.json". Each field as the bundle gave it, with the import's
// default where the key is absent.
struct BundleResource {
  std::string old_id;  // bundle_id_key of the exported id
  Json filename, rtype, added_at, chunk_count;
  // Where its original would be (book_entry of the exported id) and the extension it is
  // kept under; empty when no original of it can be in the bundle.
  std::string book, ext;
};

// The course's settings (each key absent gives its default, a key present with null
// keeps null) and its resources.
struct BundleMeta {
  std::string name;  // trimmed; "导入的课程" when it is missing or empty
  Json desc, provider, base_url, model, teaching_mode;
  double temperature = 0.7;
  std::vector<BundleResource> resources;
};

// "meta.json" parsed. `now` is the added_at of a resource without one. Throws ApiError
// body_not_object for a document or an entry that is no object, ApiError bad_request
// or field_too_long for a course name or text field that cannot be stored (as course
// creation refuses them), and std::runtime_error when "resources" is not an array.
BundleMeta read_meta(const Json& meta, const std::string& now);

// A resource id as a lookup key: its compact JSON text (null for a missing id).
std::string bundle_id_key(const Json& id);

// One line of "chunks.jsonl" as its chunk: the key of its resource id (bundle_id_key) and
// its fields as stored.
struct BundleChunk {
  std::string resource_key;
  Json text, chapter, page;
};
// Nothing for a blank line or one that is not JSON (such lines are skipped). Throws
// BundleError (bundle_reader.h) for JSON nested too deep and ApiError body_not_object
// for JSON that is no object.
std::optional<BundleChunk> chunk_of(std::string_view line);

}  // namespace tessaro::library
