/*
 * Turns a spread of text-rich pages of a PDF into an image-only PDF, with a PNG and the extracted
 * text of each chosen page. `scan_book` first extracts text to find candidates, then has
 * `scan_page` rasterise each pick into one output document, which `write_pdf` serialises last.
 * MuPDF reports errors by longjmp, so the helpers wrap the calls that can fail in `fz_try` and
 * pass failure on as false, null or, after the MuPDF blocks, a C++ exception.
 */
#include "bench/ocr/scanned_book.h"

#include <stdexcept>

#include "common/utf8.h"
#include "server/library/ocr_text.h"
#include "server/library/pdf_context.h"

namespace tessaro::bench {
namespace {

using namespace library;

// Draws page `i` at 300 dpi in grey, writes it as `png` and adds it to `out` as a page of
// the same size holding only the image; false when MuPDF failed.
bool scan_page(fz_context* ctx, fz_document* doc, int i, const char* png, pdf_document* out) {
  bool ok = true;
  fz_var(ok);
  fz_page* page = nullptr;
  fz_pixmap* pix = nullptr;
  fz_image* image = nullptr;
  pdf_obj* res = nullptr;
  fz_buffer* contents = nullptr;
  pdf_obj* page_obj = nullptr;
  // Assigned inside `fz_try` and read after a possible longjmp: without `fz_var` the cleanup could
  // see stale values.
  fz_var(page);
  fz_var(pix);
  fz_var(image);
  fz_var(res);
  fz_var(contents);
  fz_var(page_obj);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc, i);
    const fz_rect bounds = fz_bound_page(ctx, page);
    // PDF units are 1/72 inch, so a page 595 wide becomes about 2479 pixels. The final 0 asks for
    // no alpha channel.
    pix = fz_new_pixmap_from_page(ctx, page, fz_scale(300.0f / 72, 300.0f / 72), fz_device_gray(ctx), 0);
    fz_save_pixmap_as_png(ctx, pix, png);
    image = fz_new_image_from_pixmap(ctx, pix, nullptr);
    res = pdf_new_dict(ctx, out, 1);
    // `xobj` is borrowed from `res`, so it has no drop of its own below.
    pdf_obj* xobj = pdf_dict_put_dict(ctx, res, PDF_NAME(XObject), 1);
    pdf_dict_puts_drop(ctx, xobj, "Im0", pdf_add_image(ctx, out, image));
    contents = fz_new_buffer(ctx, 64);
    const float w = bounds.x1 - bounds.x0, h = bounds.y1 - bounds.y0;
    // An image fills the unit square, so the matrix stretches it to the page: for 612 by 792, "q
    // 612 0 0 792 0 0 cm /Im0 Do Q".
    fz_append_printf(ctx, contents, "q %g 0 0 %g 0 0 cm /Im0 Do Q", w, h);
    page_obj = pdf_add_page(ctx, out, fz_make_rect(0, 0, w, h), 0, res, contents);
    pdf_insert_page(ctx, out, -1, page_obj);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, page_obj);
    fz_drop_buffer(ctx, contents);
    pdf_drop_obj(ctx, res);
    fz_drop_image(ctx, image);
    fz_drop_pixmap(ctx, pix);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) { ok = false; }
  return ok;
}

pdf_document* new_pdf(fz_context* ctx) {
  pdf_document* doc = nullptr;
  fz_var(doc);
  fz_try(ctx) { doc = pdf_create_document(ctx); }
  fz_catch(ctx) { doc = nullptr; }
  return doc;
}

std::string write_pdf(fz_context* ctx, pdf_document* doc) {
  fz_buffer* buf = nullptr;
  fz_output* out = nullptr;
  std::string bytes;
  bool ok = true;
  fz_var(ok);
  fz_var(buf);
  fz_var(out);
  fz_try(ctx) {
    buf = fz_new_buffer(ctx, 1 << 20);
    out = fz_new_output_with_buffer(ctx, buf);
    pdf_write_options opts = pdf_default_write_options;
    opts.do_compress = 1;
    pdf_write_document(ctx, doc, out, &opts);
    // Closing flushes what is pending into `buf`; dropping the output alone does not finish it.
    fz_close_output(ctx, out);
  }
  fz_always(ctx) { fz_drop_output(ctx, out); }
  fz_catch(ctx) { ok = false; }
  if (ok) {
    unsigned char* data = nullptr;
    // `data` points into `buf`, so the bytes are copied before the buffer is dropped.
    const std::size_t n = fz_buffer_storage(ctx, buf, &data);
    bytes.assign(reinterpret_cast<const char*>(data), n);
  }
  fz_drop_buffer(ctx, buf);
  if (!ok) throw std::runtime_error("writing the scanned PDF failed");
  return bytes;
}

}  // namespace

ScannedBook scan_book(const std::filesystem::path& file, int count, const std::filesystem::path& dir,
                      const std::string& name) {
  PdfContext c(256u << 20);
  PdfDocument d(c.ctx);
  int pages = 0;
  char message[256] = "";
  if (open_pdf_file(c.ctx, file.c_str(), &d.doc, &pages, message, sizeof message) != OpenResult::ok)
    throw std::runtime_error(file.string() + ": " + message);
  std::vector<int> prose;
  // Indexed by 0-based page number, like the entries of `prose`; the first nine stay empty.
  std::vector<std::string> texts(static_cast<std::size_t>(pages));
  for (int i = 9; i < pages; ++i) {
    StextPage st{c.ctx, load_stext(c.ctx, d.fz(), i)};
    texts[static_cast<std::size_t>(i)] = stext_text(st.page, TextBreaks::lines);
    if (non_space_count(texts[static_cast<std::size_t>(i)]) >= 400) prose.push_back(i);
  }
  if (static_cast<int>(prose.size()) < count) throw std::runtime_error(file.string() + ": too few pages of prose");
  pdf_document* out = new_pdf(c.ctx);
  if (!out) throw std::runtime_error("cannot make a PDF");
  ScannedBook book;
  bool ok = true;
  for (int k = 0; k < count && ok; ++k) {
    // Multiplying before dividing spreads the picks: 30 candidates and a count of 4 give entries
    // 0, 7, 15 and 22. With at least `count` candidates no page repeats.
    const int i = prose[static_cast<std::size_t>(k) * prose.size() / static_cast<std::size_t>(count)];
    const std::filesystem::path png = dir / (name + "-" + std::to_string(i + 1) + ".png");
    ok = scan_page(c.ctx, d.fz(), i, png.c_str(), out);
    book.pngs.push_back(png);
    book.reference.push_back(texts[static_cast<std::size_t>(i)]);
    book.source_pages.push_back(i + 1);
  }
  if (ok) {
    // Caught here so that `out` is dropped before the general error below is thrown.
    try {
      book.pdf = write_pdf(c.ctx, out);
    } catch (...) {
      ok = false;
    }
  }
  pdf_drop_document(c.ctx, out);
  if (!ok) throw std::runtime_error(file.string() + ": drawing the pages failed");
  return book;
}

}  // namespace tessaro::bench
