/*
 * Fills the table that picks a loader by extension, and decodes text and Markdown files whole into
 * one piece without page or chapter. Entries are assigned by key, so a later registration replaces
 * an earlier one.
 */
#include "server/library/loaders.h"

#include "common/unicode.h"
#include "common/utf8.h"

namespace tessaro::library {

Loaders default_loaders() {
  return Loaders{{
      {"txt", _load_txt},
      {"md", _load_md},
      {"markdown", _load_md},
      {"pdf", _load_pdf},
  }};
}

void register_loader(Loaders& loaders, std::string_view ext, Loader fn) {
  loaders.by_ext[to_lower(ext)] = std::move(fn);
}

std::vector<Piece> _load_txt(std::string_view raw, const LoadOptions&) {
  std::vector<Piece> pieces;
  pieces.push_back(Piece{decode_utf8_or_gbk(raw), std::nullopt, ""});
  return pieces;
}

std::vector<Piece> _load_md(std::string_view raw, const LoadOptions& options) { return _load_txt(raw, options); }

}  // namespace tessaro::library
