// MuPDF is called by the rules of pdf_context.h.
#include "server/library/page_text.h"

#include <algorithm>
#include <stdexcept>

#include "common/errors.h"
#include "common/rounding.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "server/library/page_labels.h"

namespace tessaro::library {
namespace {

// Quads of all hits together, one per line of a hit: the first hit of an excerpt of a
// chunk's length spans a few dozen lines at most.
constexpr int kMaxQuads = 128;

// The number of quads, from quads[0] on, of the first place where `needle` stands.
int first_hit(fz_context* ctx, fz_stext_page* st, const char* needle, fz_quad* quads) {
  // MuPDF sets a mark on the first quad of each hit and leaves 0 on the quads that continue it: a
  // hit over two lines followed by a hit on one gives n = 3 and marks 1, 0, 1, so k stops at 2.
  int marks[kMaxQuads] = {};
  int n = 0;
  // Assigned inside fz_try and read after it, so it must survive the longjmp of a throw.
  fz_var(n);
  fz_try(ctx) { n = fz_search_stext_page(ctx, st, needle, marks, quads, kMaxQuads); }
  // A failed search counts as no hit, so the page is still returned, without boxes.
  fz_catch(ctx) { n = 0; }
  int k = n > 0 ? 1 : 0;
  while (k < n && !marks[k]) ++k;  // a mark begins the next hit
  return k;
}

// Takes the extremes of all four corners, since a quad of rotated text need not have `ul` at its
// top left. Subtracting the page's origin makes x = 150 on a page starting at 100 come out as 50.
PageBox box_of(const fz_quad& q, const fz_rect& page) {
  const float xs[] = {q.ul.x, q.ur.x, q.ll.x, q.lr.x}, ys[] = {q.ul.y, q.ur.y, q.ll.y, q.lr.y};
  return PageBox{*std::min_element(xs, xs + 4) - page.x0, *std::min_element(ys, ys + 4) - page.y0,
                 *std::max_element(xs, xs + 4) - page.x0, *std::max_element(ys, ys + 4) - page.y0};
}

}  // namespace

FindNeedles find_needles(std::string_view excerpt) {
  FindNeedles out;
  bool gap = false;
  for (char32_t c : to_u32(excerpt)) {
    if (is_unicode_space(c)) {
      // A space is only noted here and written before the next visible character, so leading and
      // trailing runs leave nothing behind.
      gap = !out.whole.empty();
      continue;
    }
    if (gap) out.whole.push_back(' ');
    gap = false;
    append_utf8(out.whole, c);
  }
  out.start = std::string(cp_prefix(out.whole, kFindChars));
  // Runs are already collapsed, so the cut can leave at most one space at the end.
  if (!out.start.empty() && out.start.back() == ' ') out.start.pop_back();
  return out;
}

PageText read_page(PdfPool& pool, const std::filesystem::path& file, int page,
                   const std::optional<std::string>& find, std::chrono::milliseconds time_limit) {
  PdfPool::Lease pdf = pool.take(file);
  if (page < 1 || page > pdf->pages) throw HttpError(ErrorCode::page_not_found, "页面不存在");
  fz_context* ctx = pdf->context.ctx;
  fz_cookie cookie{};
  StextPage st{ctx, nullptr};
  {
    // The block ends the deadline before the cookie is examined.
    CookieDeadline deadline(pool.deadlines(), cookie, time_limit);
    st.page = load_stext(ctx, pdf->document.fz(), page - 1, &cookie);
  }
  // Tested before the null check, so that running out of time is reported as a timeout and not as
  // an unreadable page.
  if (aborted(cookie)) throw HttpError(ErrorCode::page_timeout, "页面读取超时");
  if (!st.page) throw std::runtime_error("无法读取该页面的文字");

  PageText out;
  out.page = page;
  out.label = page_label(read_label_ranges(ctx, pdf->document.doc), page - 1);
  const fz_rect bounds = st.page->mediabox;
  out.width = bounds.x1 - bounds.x0;
  out.height = bounds.y1 - bounds.y0;
  out.text = stext_text(st.page, TextBreaks::lines);
  if (find) {
    const FindNeedles needles = find_needles(*find);
    fz_quad quads[kMaxQuads];
    int n = needles.whole.empty() ? 0 : first_hit(ctx, st.page, needles.whole.c_str(), quads);
    // `start` is shorter only when the excerpt was cut; otherwise the same search would run twice.
    // Two empty needles also stop here.
    if (n == 0 && needles.start.size() < needles.whole.size())
      n = first_hit(ctx, st.page, needles.start.c_str(), quads);
    for (int i = 0; i < n; ++i) out.boxes.push_back(box_of(quads[i], bounds));
  }
  return out;
}

Json to_json(const PageText& page) {
  // Rounding happens only on output; the boxes in PageText keep their full precision.
  auto figure = [](double v) { return round_places(v, 2); };
  Json boxes = Json::array();
  for (const PageBox& b : page.boxes)
    boxes.push_back({{"x0", figure(b.x0)}, {"y0", figure(b.y0)}, {"x1", figure(b.x1)}, {"y1", figure(b.y1)}});
  return Json{{"page", page.page},
              {"label", page.label ? Json(*page.label) : Json()},
              {"width", figure(page.width)},
              {"height", figure(page.height)},
              {"text", page.text},
              {"boxes", std::move(boxes)}};
}

}  // namespace tessaro::library
