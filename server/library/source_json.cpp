/*
 * Turns chunk rows into the JSON that names their place in a book, with page labels fetched per
 * resource and matched to the chunks by position.
 */
#include "server/library/source_json.h"

#include <filesystem>
#include <memory>
#include <unordered_map>

#include "server/library/label_cache.h"

namespace tessaro::library {

std::vector<std::optional<std::string>> source_labels(const store::Store& store, BookCaches& caches,
                                                      const std::vector<ChunkSource>& sources) {
  std::unordered_map<std::string, std::shared_ptr<const BookLabels>> books;
  std::vector<std::optional<std::string>> out;
  out.reserve(sources.size());
  for (const ChunkSource& s : sources) {
    // Kept for this call, so twenty chunks of one book ask resource_labels once; the map's shared
    // pointers also keep the labels alive while label_at reads them.
    auto it = books.find(s.resource_id);
    if (it == books.end())
      it = books.emplace(s.resource_id, resource_labels(store, caches, s.resource_id, s.rtype, s.has_original)).first;
    out.push_back(label_at(it->second.get(), s.page));
  }
  return out;
}

std::string book_title(const Json& filename) {
  if (!filename.is_string()) return "";
  // Removes the last extension alone: "notes.v2.pdf" gives "notes.v2".
  return std::filesystem::path(filename.get<std::string>()).stem().string();
}

Json source_json(const ChunkSource& s, const std::optional<std::string>& label) {
  // A missing page or label becomes null, so the members are present either way.
  return Json{{"chunk_id", s.chunk_id},
              {"resource_id", s.resource_id},
              {"filename", s.filename},
              {"chapter", s.chapter},
              {"page", s.page ? Json(*s.page) : Json()},
              {"label", label ? Json(*label) : Json()}};
}

}  // namespace tessaro::library
