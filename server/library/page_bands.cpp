#include "server/library/page_bands.h"

#include <algorithm>
#include <cmath>

namespace tessaro::library {
namespace {

struct Profile {
  std::vector<long> rows, columns;  // ink pixels per row; per column over the body
  long total = 0;
};

// Columns are counted over the body only (the middle 80% of the height), so that a running
// head or a rule across the page does not hide the gutter between two columns.
Profile profile_of(const GreyImage& page) {
  Profile p;
  p.rows.assign(static_cast<std::size_t>(page.height), 0);
  p.columns.assign(static_cast<std::size_t>(page.width), 0);
  const int body0 = page.height / 10, body1 = page.height - page.height / 10;
  for (int y = 0; y < page.height; ++y) {
    const unsigned char* row = page.pixels + static_cast<std::ptrdiff_t>(y) * page.stride;
    const bool body = y >= body0 && y < body1;
    long ink = 0;
    for (int x = 0; x < page.width; ++x)
      if (row[x] < kInk) {
        ++ink;
        if (body) ++p.columns[static_cast<std::size_t>(x)];
      }
    p.rows[static_cast<std::size_t>(y)] = ink;
    p.total += ink;
  }
  return p;
}

// A blank run of columns in the middle half of the width, wider than a word space, with
// ink on both sides of it: the page is set in columns.
bool has_columns(const Profile& p, int width) {
  const int from = width / 4, to = width - width / 4, least = std::max(2, width * 3 / 200);
  long left = 0;
  for (int x = 0; x < from; ++x) left += p.columns[static_cast<std::size_t>(x)];
  long body = left;
  for (std::size_t x = static_cast<std::size_t>(from); x < p.columns.size(); ++x) body += p.columns[x];
  if (body == 0) return false;
  int run = 0;
  for (int x = from; x < to; ++x) {
    const long ink = p.columns[static_cast<std::size_t>(x)];
    if (ink == 0) {
      if (++run >= least && left >= body / 5 && body - left >= body / 5) return true;
    } else {
      run = 0;
    }
    left += ink;
  }
  return false;
}

struct Run {
  int from, to;  // blank rows [from, to)
};

std::vector<Run> blank_runs(const Profile& p) {
  std::vector<Run> runs;
  const int h = static_cast<int>(p.rows.size());
  for (int y = 0; y < h;) {
    if (p.rows[static_cast<std::size_t>(y)] != 0) {
      ++y;
      continue;
    }
    int end = y;
    while (end < h && p.rows[static_cast<std::size_t>(end)] == 0) ++end;
    runs.push_back({y, end});
    y = end;
  }
  return runs;
}

// True when rows [from, to) (a line of the page) hold a blank stretch wider than a word
// space between their first and last ink: a table's row, or columns side by side. OCR
// finds a table's cells from the rows around them too, so a cut beside such a line may
// change the order they are read in.
bool has_wide_gap(const GreyImage& page, int from, int to) {
  std::vector<bool> ink(static_cast<std::size_t>(page.width), false);
  for (int y = from; y < to; ++y) {
    const unsigned char* row = page.pixels + static_cast<std::ptrdiff_t>(y) * page.stride;
    for (int x = 0; x < page.width; ++x)
      if (row[x] < kInk) ink[static_cast<std::size_t>(x)] = true;
  }
  const int widest = std::max(3, page.width * 3 / 100);
  int run = 0;
  bool seen = false;
  for (int x = 0; x < page.width; ++x) {
    if (ink[static_cast<std::size_t>(x)]) {
      if (seen && run > widest) return true;
      seen = true;
      run = 0;
    } else {
      ++run;
    }
  }
  return false;
}

// For each stretch of rows before a blank run (the last: after the last run), whether
// it has a wide gap (has_wide_gap): entry k is the line above run k, k + 1 the one below.
std::vector<bool> wide_gaps(const GreyImage& page, const std::vector<Run>& runs) {
  std::vector<bool> gapped(runs.size() + 1);
  for (std::size_t k = 0; k <= runs.size(); ++k)
    gapped[k] = has_wide_gap(page, k > 0 ? runs[k - 1].to : 0, k < runs.size() ? runs[k].from : page.height);
  return gapped;
}

// Two or more lines with wide gaps, the first and the last line (running heads and feet)
// left out: a table, whose cells OCR reads in an order that depends on the whole page
// around them.
bool has_table(const std::vector<bool>& gapped) {
  return gapped.size() > 3 && std::count(gapped.begin() + 2, gapped.end() - 2, true) >= 2;
}

}  // namespace

std::vector<PageBand> page_bands(const GreyImage& page, int parts) {
  if (parts <= 1 || !page.pixels || page.width <= 0 || page.height <= 0) return whole_page();
  const Profile p = profile_of(page);
  if (p.total == 0 || has_columns(p, page.width)) return whole_page();
  const std::vector<Run> runs = blank_runs(p);
  const std::vector<bool> gapped = wide_gaps(page, runs);
  if (has_table(gapped)) return whole_page();
  const int h = page.height;
  // Ink above each row.
  std::vector<long> above(static_cast<std::size_t>(h) + 1, 0);
  for (int y = 0; y < h; ++y) above[static_cast<std::size_t>(y) + 1] = above[static_cast<std::size_t>(y)] + p.rows[static_cast<std::size_t>(y)];
  const auto ink_between = [&](int a, int b) {
    return static_cast<double>(above[static_cast<std::size_t>(b)] - above[static_cast<std::size_t>(a)]) /
           static_cast<double>(p.total);
  };
  std::vector<int> cuts;
  int last = 0;
  for (int j = 1; j < parts; ++j) {
    // The row where the ink reaches j parts in `parts`.
    const long goal = p.total * j / parts;
    const int at = static_cast<int>(std::lower_bound(above.begin(), above.end(), goal) - above.begin());
    // The widest blank run near it, inside the text (not the margins above or below).
    const int reach = h / (2 * parts);
    const Run* best = nullptr;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const Run& r = runs[k];
      const int middle = (r.from + r.to) / 2;
      if (r.from == 0 || r.to == h || std::abs(middle - at) > reach || middle <= last) continue;
      if (gapped[k] || gapped[k + 1]) continue;  // only between lines of running text
      if (!best || r.to - r.from > best->to - best->from ||
          (r.to - r.from == best->to - best->from && std::abs(middle - at) < std::abs((best->from + best->to) / 2 - at)))
        best = &r;
    }
    if (!best) continue;
    const int cut = (best->from + best->to) / 2;
    // A band with hardly any ink is not worth a worker.
    if (ink_between(last, cut) < 0.25 / parts || ink_between(cut, h) < 0.25 / parts) continue;
    cuts.push_back(cut);
    last = cut;
  }
  std::vector<PageBand> bands;
  int from = 0;
  cuts.push_back(h);
  for (int cut : cuts) {
    bands.push_back({static_cast<double>(from) / h, static_cast<double>(cut) / h, ink_between(from, cut)});
    from = cut;
  }
  bands.back().y1 = 1;
  return bands;
}

double ink_span(const GreyImage& page) {
  double span = 0;
  for (int y = 0; y < page.height; ++y) {
    const unsigned char* row = page.pixels + static_cast<std::ptrdiff_t>(y) * page.stride;
    int first = 0, last = page.width - 1;
    while (first < page.width && row[first] >= kInk) ++first;
    while (last > first && row[last] >= kInk) --last;
    if (first < page.width) span += last - first + 1;
  }
  return span;
}

const std::vector<PageBand>& DrawnPage::cut(int parts) const {
  static const std::vector<PageBand> whole = whole_page();
  if (bands.empty() || parts < 1) return whole;
  return bands[static_cast<std::size_t>(std::min<int>(parts, static_cast<int>(bands.size())) - 1)];
}

DrawnPage draw_for_bands(fz_context* ctx, fz_document* doc, int i, int most) {
  fz_page* page = nullptr;
  fz_pixmap* pix = nullptr;
  DrawnPage drawn;
  fz_var(page);
  fz_var(pix);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc, i);
    const fz_rect bounds = fz_bound_page(ctx, page);
    const auto scale = static_cast<float>(kBandDpi / 72.0);
    pix = draw_on_white(ctx, page, bounds, fz_scale(scale, scale), fz_device_gray(ctx), nullptr);
    const GreyImage image{fz_pixmap_samples(ctx, pix), fz_pixmap_width(ctx, pix), fz_pixmap_height(ctx, pix),
                          static_cast<int>(fz_pixmap_stride(ctx, pix))};
    drawn.span = ink_span(image);
    for (int parts = 1; parts <= most; ++parts) drawn.bands.push_back(page_bands(image, parts));
  }
  fz_always(ctx) {
    fz_drop_pixmap(ctx, pix);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) { drawn = DrawnPage{}; }
  return drawn;
}

}  // namespace tessaro::library
