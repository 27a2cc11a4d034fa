#pragma once
// How far recognised text is from a page's text layer, counting only what OCR can be
// asked to reproduce.
#include <cstddef>
#include <string>

namespace tessaro::bench {

struct TextError {
  std::size_t errors = 0;      // edits
  std::size_t reference = 0;   // characters of the reference
};

// Both texts are normalised alike: NFKC (full- and half-width forms, ligatures such as
// "ﬁ"), a hyphen that breaks a word across lines dropped, dot leaders of tables of
// contents and indexes dropped, white space dropped (Chinese sets none and line breaks
// differ). The reference is then cut at its line breaks into pieces (a piece shorter than
// kMinPiece is joined to the next, so page numbers and section numbers are not matched
// alone); each piece, longest first, is aligned to the best-matching stretch of
// recognised text not yet taken by another (edit distance with free ends), and what no
// piece took counts as inserted. So the order of columns, running heads and page numbers
// costs nothing, while every misread, missing or extra character costs one edit. A glyph
// the text layer does not name (U+FFFD, private use) or a mathematical symbol no model
// holds stands for any one character or none and is not counted in `reference`.
// `reference` needs its line breaks ("\n"); `read` may have any white space.
TextError text_error(const std::string& reference, const std::string& read);

inline constexpr std::size_t kMinPiece = 6;

}  // namespace tessaro::bench
