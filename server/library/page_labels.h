#pragma once
// Printed page labels ("iv", "A-3", "17"): the /PageLabels number tree of a PDF's
// catalogue, read with MuPDF's object functions (MuPDF has no helper for it).
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaro::library {

enum class LabelStyle { none, decimal, upper_roman, lower_roman, upper_letters, lower_letters };

// One range of labels: from 0-based page `first` on, each page's label is `prefix`
// followed by its number, `start` for the first page of the range and one more for each
// page after it, written in `style` (none: the prefix alone).
struct LabelRange {
  int first = 0;
  LabelStyle style = LabelStyle::none;
  std::string prefix;  // valid UTF-8
  std::int64_t start = 1;

  bool operator==(const LabelRange&) const = default;
};

// `value` written in `style`: decimal digits; roman numerals from 1 to 3999; letters
// A..Z, then AA..ZZ, AAA.. (the letter repeated, as PDF labels count) while the letter
// would be repeated at most 16 times; "" for none. Values outside the range of a style
// are written in decimal.
std::string label_number(LabelStyle style, std::int64_t value);

// The ranges of the document's page labels, ordered by first page; a page index that
// two ranges name keeps the one met first. Empty when the catalogue has no
// /PageLabels, or when its tree is broken: a node met twice (a cycle), nesting deeper
// than 32 levels, or a failure of MuPDF. Entries that are no pair of an integer and a
// dictionary are passed over.
// The whole tree is read, so its /Limits (which only speed up a lookup) are not used.
// Uses `ctx`, which the caller must not use from another thread meanwhile.
std::vector<LabelRange> read_label_ranges(fz_context* ctx, pdf_document* doc);

// The label of 0-based page `index` by `ranges` (ordered as read_label_ranges gives
// them): nothing when no range begins at or before it, no labels at all included.
std::optional<std::string> page_label(const std::vector<LabelRange>& ranges, int index);

}  // namespace tessaro::library
