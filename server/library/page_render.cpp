// Drawing by the rules of pdf_context.h: MuPDF works in one function on plain data and
// hands over a buffer; the C++ record is made after the try.
#include "server/library/page_render.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "common/errors.h"
#include "common/utf8.h"

namespace tessaro::library {
namespace {

// What a draw gives: a PNG buffer and its size, or MuPDF's message.
struct Drawn {
  fz_buffer* png = nullptr;
  int width = 0;
  int height = 0;
  char message[256] = "";
};

// Draws 0-based page `index` `width` pixels wide into `out->png` (null when it failed or
// was aborted).
void draw_png(fz_context* ctx, fz_document* doc, int index, int width, fz_cookie* cookie, Drawn* out) {
  fz_page* page = nullptr;
  fz_pixmap* pix = nullptr;
  fz_var(page);
  fz_var(pix);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc, index);
    const fz_rect bounds = fz_bound_page(ctx, page);
    const float w = bounds.x1 - bounds.x0, h = bounds.y1 - bounds.y0;
    if (!(w > 0 && h > 0)) fz_throw(ctx, FZ_ERROR_GENERIC, "page has no area");
    const float scale = std::min(static_cast<float>(width) / w, static_cast<float>(kMaxPageHeight) / h);
    pix = draw_on_white(ctx, page, bounds, fz_scale(scale, scale), fz_device_rgb(ctx), cookie);
    // An aborted run leaves a part of the page: not worth encoding.
    if (!aborted(*cookie)) {
      out->png = fz_new_buffer_from_pixmap_as_png(ctx, pix, fz_default_color_params);
      out->width = fz_pixmap_width(ctx, pix);
      out->height = fz_pixmap_height(ctx, pix);
    }
  }
  fz_always(ctx) {
    fz_drop_pixmap(ctx, pix);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) {
    std::snprintf(out->message, sizeof out->message, "%s", fz_caught_message(ctx));
  }
}

}  // namespace

int page_width(std::optional<std::int64_t> asked) {
  if (!asked) return kDefaultPageWidth;
  return static_cast<int>(std::clamp<std::int64_t>(*asked, kMinPageWidth, kMaxPageWidth));
}

PageImage render_page(PdfPool& pool, const std::filesystem::path& file, int page, std::optional<std::int64_t> width,
                      std::chrono::milliseconds time_limit) {
  // The wait for a slot counts against the time limit: a draw that waited long gets
  // the rest, one that waited it all is answered as slow.
  const auto start = RenderSlots::Clock::now();
  const RenderSlots::Slot slot(pool.renders(), start + time_limit);
  if (!slot.held()) throw HttpError(ErrorCode::page_timeout, "页面渲染超时");
  PdfPool::Lease pdf = pool.take(file);
  if (page < 1 || page > pdf->pages) throw HttpError(ErrorCode::page_not_found, "页面不存在");
  fz_context* ctx = pdf->context.ctx;
  fz_cookie cookie{};
  Drawn drawn;
  {
    const auto left = time_limit - std::chrono::duration_cast<std::chrono::milliseconds>(RenderSlots::Clock::now() - start);
    CookieDeadline deadline(pool.deadlines(), cookie, left);
    draw_png(ctx, pdf->document.fz(), page - 1, page_width(width), &cookie, &drawn);
  }
  struct Drop {
    fz_context* ctx;
    fz_buffer* buf;
    ~Drop() { fz_drop_buffer(ctx, buf); }
  } drop{ctx, drawn.png};
  if (!drawn.png) {
    if (aborted(cookie)) throw HttpError(ErrorCode::page_timeout, "页面渲染超时");
    throw std::runtime_error("无法显示该页面：" + utf8_replace_invalid(drawn.message));
  }
  unsigned char* data = nullptr;
  const std::size_t size = fz_buffer_storage(ctx, drawn.png, &data);
  return PageImage{std::string(reinterpret_cast<const char*>(data), size), drawn.width, drawn.height};
}

}  // namespace tessaro::library
