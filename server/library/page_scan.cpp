/*
 * Measures how much of a page images cover, and draws a page or a horizontal band of it in grey.
 * page_images runs the page through a device that reacts to images alone: both of its callbacks
 * lead to add_image, which sums into the device struct. draw_grey chooses the scale and leaves the
 * drawing to draw_on_white. A MuPDF error leaves neither of them: it comes back as zeros or as a
 * null pixmap.
 */
#include "server/library/page_scan.h"

#include <algorithm>
#include <cmath>

#include "server/library/cookie_deadline.h"

namespace tessaro::library {
namespace {

// A device that only sums the page area images are drawn over.
struct CoverageDevice {
  // Must stay first: MuPDF hands the callbacks an fz_device*, which add_image casts back to the
  // whole struct.
  fz_device super;
  fz_rect page;
  double area;
  double bytes;
};

// The image's data as stored; an image kept decoded counts by its decoded size.
double stored_bytes(fz_context* ctx, fz_image* image) {
  if (fz_compressed_buffer* stored = fz_compressed_image_buffer(ctx, image))
    return static_cast<double>(fz_buffer_storage(ctx, stored->buffer, nullptr));
  return static_cast<double>(fz_image_size(ctx, image));
}

// An image is the unit square in its own space, and ctm places it on the page; a rotated one
// counts by its bounding box. Area is clipped to the page, but the bytes of a partly visible image
// count in full.
void add_image(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm) {
  auto* d = reinterpret_cast<CoverageDevice*>(dev);
  const fz_rect r = fz_intersect_rect(fz_transform_rect(fz_unit_rect, ctm), d->page);
  if (fz_is_empty_rect(r)) return;
  d->area += static_cast<double>(r.x1 - r.x0) * (r.y1 - r.y0);
  d->bytes += stored_bytes(ctx, image);
}

void on_image(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float, fz_color_params) {
  add_image(ctx, dev, image, ctm);
}

// Scanners often give black-and-white pages as masks (JBIG2, CCITT) filled with ink.
void on_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace*, const float*,
                   float, fz_color_params) {
  add_image(ctx, dev, image, ctm);
}

}  // namespace

PageImages page_images(fz_context* ctx, fz_document* doc, int i) {
  fz_page* page = nullptr;
  CoverageDevice* dev = nullptr;
  PageImages found;
  fz_var(page);
  fz_var(dev);
  fz_var(found);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc, i);
    const fz_rect bounds = fz_bound_page(ctx, page);
    const double whole = static_cast<double>(bounds.x1 - bounds.x0) * (bounds.y1 - bounds.y0);
    dev = fz_new_derived_device(ctx, CoverageDevice);
    dev->super.fill_image = on_image;
    dev->super.fill_image_mask = on_image_mask;
    dev->page = bounds;
    dev->area = 0;
    dev->bytes = 0;
    fz_run_page_contents(ctx, page, &dev->super, fz_identity, nullptr);
    fz_close_device(ctx, &dev->super);
    // A page without area keeps the zeros. Two images that each fill the page sum to 2 and give
    // share 1, with the bytes of both.
    if (whole > 0) found = PageImages{std::min(1.0, dev->area / whole), dev->bytes};
  }
  fz_always(ctx) {
    fz_drop_device(ctx, reinterpret_cast<fz_device*>(dev));
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) { found = PageImages{}; }
  return found;
}

GreyImage GreyPage::image() const {
  if (!pix) return {};
  return GreyImage{fz_pixmap_samples(ctx, pix), fz_pixmap_width(ctx, pix), fz_pixmap_height(ctx, pix),
                   static_cast<int>(fz_pixmap_stride(ctx, pix))};
}

GreyPage draw_grey(fz_context* ctx, fz_document* doc, int i, fz_cookie* cookie, const PageBand& band) {
  fz_page* page = nullptr;
  fz_pixmap* pix = nullptr;
  fz_var(page);
  fz_var(pix);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc, i);
    const fz_rect bounds = fz_bound_page(ctx, page);
    const double w = bounds.x1 - bounds.x0, h = bounds.y1 - bounds.y0;
    if (!(w > 0 && h > 0)) fz_throw(ctx, FZ_ERROR_GENERIC, "page has no area");
    // Taken from the whole page, not the band, so bands of one page share a resolution. A page of
    // 6000 x 6000 points gets sqrt(25e6 / 36e6) = 0.83 and comes out 5000 pixels wide.
    const auto scale = static_cast<float>(std::min(kOcrDpi / 72.0, std::sqrt(kMaxOcrPixels / (w * h))));
    fz_rect part = bounds;
    part.y0 = static_cast<float>(bounds.y0 + h * band.y0);
    part.y1 = static_cast<float>(bounds.y0 + h * band.y1);
    pix = draw_on_white(ctx, page, part, fz_scale(scale, scale), fz_device_gray(ctx), cookie);
    // A stopped run raises no error and leaves a half-drawn pixmap, which must not pass for a
    // page.
    if (cookie && aborted(*cookie)) {
      fz_drop_pixmap(ctx, pix);
      pix = nullptr;
    }
  }
  fz_always(ctx) { fz_drop_page(ctx, page); }
  fz_catch(ctx) {
    fz_drop_pixmap(ctx, pix);
    pix = nullptr;
  }
  return GreyPage{ctx, pix};
}

}  // namespace tessaro::library
