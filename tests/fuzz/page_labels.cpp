// Printed page labels from a /PageLabels number tree of any shape. The input is the
// tree's objects: its first byte gives the page count (1-16), the rest is cut at each
// "endobj" into objects 1, 2, ... of a small PDF whose catalogue names object 1 as its
// /PageLabels, so that nodes may point at each other, at themselves, or at nothing.
// The ranges come out ordered, each page's label is valid UTF-8 and of bounded length,
// and reading again gives the same.
#include <string>
#include <vector>

#include "common/utf8.h"
#include "server/library/page_labels.h"
#include "server/library/pdf_context.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace tessaro::library;

std::string pdf_of(std::string_view tree, int pages) {
  std::vector<std::string> objects;
  for (;;) {
    const std::size_t end = tree.find("endobj");
    objects.emplace_back(tree.substr(0, end));
    if (end == std::string_view::npos) break;
    tree.remove_prefix(end + 6);
  }
  const int catalog = static_cast<int>(objects.size()) + 1, page_tree = catalog + 1;
  objects.push_back("<< /Type /Catalog /Pages " + std::to_string(page_tree) + " 0 R /PageLabels 1 0 R >>");
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(page_tree + 1 + i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (int i = 0; i < pages; ++i)
    objects.push_back("<< /Type /Page /Parent " + std::to_string(page_tree) + " 0 R /MediaBox [0 0 200 200] >>");
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (std::size_t o : offsets) {
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root " + std::to_string(catalog) +
         " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro;
  if (size < 1) return 0;
  static PdfContext context;
  fz_context* ctx = context.ctx;
  const int pages = data[0] % 16 + 1;
  const std::string pdf = pdf_of(fuzz::as_bytes(data + 1, size - 1), pages);
  PdfDocument doc(ctx);
  if (!open_pdf_bytes(ctx, pdf, &doc.doc)) return 0;

  const std::vector<LabelRange> ranges = read_label_ranges(ctx, doc.doc);
  FUZZ_CHECK(read_label_ranges(ctx, doc.doc) == ranges);
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    FUZZ_CHECK(ranges[i].first >= 0);
    FUZZ_CHECK(i == 0 || ranges[i - 1].first < ranges[i].first);
    FUZZ_CHECK(is_valid_utf8(ranges[i].prefix));
  }
  for (int page = 0; page < pages + 2; ++page) {
    const std::optional<std::string> label = page_label(ranges, page);
    FUZZ_CHECK(label.has_value() == (!ranges.empty() && ranges.front().first <= page));
    if (!label) continue;
    FUZZ_CHECK(is_valid_utf8(*label));
    // The number after the prefix: at most 16 letters, a roman numeral below 4000 or
    // the digits of a 64-bit integer.
    const LabelRange* r = nullptr;
    for (const LabelRange& c : ranges)
      if (c.first <= page) r = &c;
    FUZZ_CHECK(label->starts_with(r->prefix));
    FUZZ_CHECK(label->size() - r->prefix.size() <= 20);
    if (r->style == LabelStyle::none) FUZZ_CHECK(*label == r->prefix);
    if (r->style == LabelStyle::decimal) FUZZ_CHECK(*label == r->prefix + std::to_string(r->start + (page - r->first)));
  }
  return 0;
}
