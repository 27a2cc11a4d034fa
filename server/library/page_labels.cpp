// The number tree is walked by the rules of pdf_context.h: MuPDF is called only in
// functions that touch plain data, and the records are built after the try.
#include "server/library/page_labels.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/utf8.h"
#include "server/library/pdf_context.h"

namespace tessaro::library {
namespace {

// Real trees are two or three levels deep; a deeper one is a loop of direct objects or
// a hostile file.
constexpr int kMaxTreeDepth = 32;
constexpr int kMaxLetterRepeats = 16;

// An entry as MuPDF hands it over: the strings belong to the document's objects and
// live as long as the document.
struct RawRange {
  int first;
  const char* style;
  const char* prefix;
  std::int64_t start;
};

// State of one walk, plain data so that it may cross the try. `out` null: count only.
struct Walk {
  RawRange* out;
  int count;
  unsigned char* seen;  // a flag per object number below xref_len
  int xref_len;
};

RawRange read_entry(fz_context* ctx, int first, pdf_obj* dict) {
  pdf_obj* start = pdf_dict_gets(ctx, dict, "St");
  pdf_obj* prefix = pdf_dict_get(ctx, dict, PDF_NAME(P));
  return RawRange{first, pdf_to_name(ctx, pdf_dict_get(ctx, dict, PDF_NAME(S))),
                  pdf_is_string(ctx, prefix) ? pdf_to_text_string(ctx, prefix) : "",
                  pdf_is_int(ctx, start) ? pdf_to_int(ctx, start) : 1};
}

void add_nums(fz_context* ctx, pdf_obj* nums, Walk* w) {
  const int n = pdf_array_len(ctx, nums);
  for (int i = 0; i + 1 < n; i += 2) {
    pdf_obj* key = pdf_array_get(ctx, nums, i);
    pdf_obj* value = pdf_array_get(ctx, nums, i + 1);
    if (!pdf_is_int(ctx, key) || !pdf_is_dict(ctx, value)) continue;
    if (w->out) w->out[w->count] = read_entry(ctx, pdf_to_int(ctx, key), value);
    ++w->count;
  }
}

// False when the node was met before in this walk.
bool first_visit(fz_context* ctx, pdf_obj* node, Walk* w) {
  if (!pdf_is_indirect(ctx, node)) return true;
  const int num = pdf_to_num(ctx, node);
  if (num <= 0 || num >= w->xref_len || w->seen[num]) return false;
  w->seen[num] = 1;
  return true;
}

// Depth first without recursion, each node's /Nums before its /Kids.
bool walk_tree(fz_context* ctx, pdf_obj* root, Walk* w) {
  struct Open {
    pdf_obj* kids;
    int next;
  } stack[kMaxTreeDepth];
  int depth = 0;
  pdf_obj* node = root;
  for (;;) {
    if (!first_visit(ctx, node, w)) return false;
    add_nums(ctx, pdf_dict_get(ctx, node, PDF_NAME(Nums)), w);
    pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    if (pdf_is_array(ctx, kids)) {
      if (depth == kMaxTreeDepth) return false;
      stack[depth++] = Open{kids, 0};
    }
    node = nullptr;
    while (!node) {
      if (depth == 0) return true;
      Open& top = stack[depth - 1];
      if (top.next == pdf_array_len(ctx, top.kids)) {
        --depth;
        continue;
      }
      pdf_obj* kid = pdf_array_get(ctx, top.kids, top.next++);
      if (pdf_is_dict(ctx, kid)) node = kid;
    }
  }
}

// One walk of the tree; false when it is broken or MuPDF failed.
bool walk(fz_context* ctx, pdf_document* doc, Walk* w) {
  bool ok = false;
  fz_var(ok);
  std::memset(w->seen, 0, static_cast<std::size_t>(w->xref_len));
  w->count = 0;
  fz_try(ctx) {
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj* labels = pdf_dict_gets(ctx, root, "PageLabels");
    ok = pdf_is_dict(ctx, labels) && walk_tree(ctx, labels, w);
  }
  fz_catch(ctx) { ok = false; }
  return ok;
}

LabelStyle style_of(const char* name) {
  if (std::strcmp(name, "D") == 0) return LabelStyle::decimal;
  if (std::strcmp(name, "R") == 0) return LabelStyle::upper_roman;
  if (std::strcmp(name, "r") == 0) return LabelStyle::lower_roman;
  if (std::strcmp(name, "A") == 0) return LabelStyle::upper_letters;
  if (std::strcmp(name, "a") == 0) return LabelStyle::lower_letters;
  return LabelStyle::none;
}

std::string roman(std::int64_t value, bool lower) {
  static constexpr struct {
    int value;
    const char* upper;
    const char* lower;
  } kDigits[] = {{1000, "M", "m"}, {900, "CM", "cm"}, {500, "D", "d"}, {400, "CD", "cd"}, {100, "C", "c"},
                 {90, "XC", "xc"}, {50, "L", "l"},    {40, "XL", "xl"}, {10, "X", "x"},   {9, "IX", "ix"},
                 {5, "V", "v"},    {4, "IV", "iv"},   {1, "I", "i"}};
  std::string out;
  for (const auto& d : kDigits)
    for (; value >= d.value; value -= d.value) out += lower ? d.lower : d.upper;
  return out;
}

}  // namespace

std::string label_number(LabelStyle style, std::int64_t value) {
  switch (style) {
    case LabelStyle::none:
      return "";
    case LabelStyle::decimal:
      break;
    case LabelStyle::upper_roman:
    case LabelStyle::lower_roman:
      if (value >= 1 && value <= 3999) return roman(value, style == LabelStyle::lower_roman);
      break;
    case LabelStyle::upper_letters:
    case LabelStyle::lower_letters:
      if (value >= 1 && (value - 1) / 26 < kMaxLetterRepeats) {
        const char base = style == LabelStyle::upper_letters ? 'A' : 'a';
        return std::string(static_cast<std::size_t>((value - 1) / 26 + 1), static_cast<char>(base + (value - 1) % 26));
      }
      break;
  }
  return std::to_string(value);
}

std::vector<LabelRange> read_label_ranges(fz_context* ctx, pdf_document* doc) {
  const int xref_len = xref_length(ctx, doc);
  if (xref_len <= 0) return {};
  std::vector<unsigned char> seen(static_cast<std::size_t>(xref_len));
  // Counted first, so that the entries can be written to plain memory inside the try.
  Walk w{nullptr, 0, seen.data(), xref_len};
  if (!walk(ctx, doc, &w) || w.count == 0) return {};
  std::vector<RawRange> raw(static_cast<std::size_t>(w.count));
  const int counted = w.count;
  w.out = raw.data();
  if (!walk(ctx, doc, &w) || w.count != counted) return {};

  std::vector<LabelRange> ranges;
  for (const RawRange& r : raw)
    if (r.first >= 0) ranges.push_back(LabelRange{r.first, style_of(r.style), utf8_replace_invalid(r.prefix), r.start});
  std::stable_sort(ranges.begin(), ranges.end(), [](const LabelRange& a, const LabelRange& b) { return a.first < b.first; });
  ranges.erase(std::unique(ranges.begin(), ranges.end(),
                           [](const LabelRange& a, const LabelRange& b) { return a.first == b.first; }),
               ranges.end());
  return ranges;
}

std::optional<std::string> page_label(const std::vector<LabelRange>& ranges, int index) {
  auto after = std::upper_bound(ranges.begin(), ranges.end(), index,
                                [](int i, const LabelRange& r) { return i < r.first; });
  if (after == ranges.begin()) return std::nullopt;
  const LabelRange& r = *std::prev(after);
  return r.prefix + label_number(r.style, r.start + (index - r.first));
}

}  // namespace tessaro::library
