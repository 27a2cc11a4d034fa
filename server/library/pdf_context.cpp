/*
 * Opens PDFs, extracts their text and draws their pages through MuPDF, turning its errors into
 * results that plain C++ can handle. The exception is draw_on_white, which rethrows and so has to
 * be called inside the caller's fz_try. Text takes two steps: load_stext builds a structured page,
 * which stext_text then flattens into a string. Documents, text pages and pixmaps handed out
 * belong to the caller and must be dropped before their context.
 */
#include "server/library/pdf_context.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/unicode.h"
#include "common/utf8.h"

namespace tessaro::library {
namespace {

void quiet(void*, const char*) {}

// Opens `path` when it is given, else the bytes.
OpenResult open_source(fz_context* ctx, const char* path, const unsigned char* data, std::size_t size,
                       pdf_document** out, int* pages, char* message, std::size_t message_size) {
  fz_buffer* buf = nullptr;
  fz_stream* stm = nullptr;
  // Handed out whatever the result: it is also non-null for an encrypted file, or when counting
  // the pages fails, and the caller must drop it then too.
  pdf_document* doc = nullptr;
  OpenResult result = OpenResult::ok;
  // fz_try returns by longjmp after an error; without fz_var, values assigned inside it could be
  // lost and the cleanup would miss them.
  fz_var(buf);
  fz_var(stm);
  fz_var(doc);
  fz_var(result);
  fz_try(ctx) {
    if (path) {
      // The file is read whole into memory, so the document does not depend on it afterwards.
      buf = fz_read_file(ctx, path);
      stm = fz_open_buffer(ctx, buf);
    } else {
      // The bytes are not copied: they must outlive the document.
      stm = fz_open_memory(ctx, data, size);
    }
    doc = pdf_open_document_with_stream(ctx, stm);
    // *pages is left untouched for an encrypted file.
    if (pdf_needs_password(ctx, doc))
      result = OpenResult::encrypted;
    else
      *pages = pdf_count_pages(ctx, doc);
  }
  fz_always(ctx) {
    // The document keeps its own reference to the stream, so these drops release only the local
    // ones.
    fz_drop_stream(ctx, stm);
    fz_drop_buffer(ctx, buf);
  }
  fz_catch(ctx) {
    result = OpenResult::failed;
    // The text belongs to the context, so it is copied, cut to fit the caller's buffer.
    std::snprintf(message, message_size, "%s", fz_caught_message(ctx));
  }
  *out = doc;
  return result;
}

bool is_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f);
  return is_unicode_space(c);
}

}  // namespace

PdfContext::PdfContext(std::size_t store_bytes) {
  ctx = fz_new_context(nullptr, nullptr, store_bytes);
  if (!ctx) throw std::runtime_error("解析 PDF 需要 PDF 阅读组件（MuPDF）：无法创建阅读上下文");
  // Warnings about malformed files and the messages of errors we catch ourselves must
  // not reach the console.
  fz_set_warning_callback(ctx, quiet, nullptr);
  fz_set_error_callback(ctx, quiet, nullptr);
}

PdfContext::~PdfContext() { fz_drop_context(ctx); }

OpenResult open_pdf(fz_context* ctx, const unsigned char* data, std::size_t size, pdf_document** out, int* pages,
                    char* message, std::size_t message_size) {
  return open_source(ctx, nullptr, data, size, out, pages, message, message_size);
}

OpenResult open_pdf_file(fz_context* ctx, const char* path, pdf_document** out, int* pages, char* message,
                         std::size_t message_size) {
  return open_source(ctx, path, nullptr, 0, out, pages, message, message_size);
}

int xref_length(fz_context* ctx, pdf_document* doc) {
  int n = -1;
  fz_var(n);
  fz_try(ctx) { n = pdf_xref_len(ctx, doc); }
  fz_catch(ctx) { n = -1; }
  return n;
}

// Null after an error, but a load stopped through the cookie returns the text gathered so far;
// callers that pass a cookie must check it.
fz_stext_page* load_stext(fz_context* ctx, fz_document* doc, int i, fz_cookie* cookie) {
  fz_page* page = nullptr;
  fz_device* dev = nullptr;
  fz_stext_page* text = nullptr;
  fz_var(page);
  fz_var(dev);
  fz_var(text);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc, i);
    fz_stext_options options;
    std::memset(&options, 0, sizeof options);
    // As fz_new_stext_page_from_page, which takes no cookie.
    text = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
    dev = fz_new_stext_device(ctx, text, &options);
    fz_run_page_contents(ctx, page, dev, fz_identity, cookie);
    // Closing finishes pending work and may raise an error, so it belongs inside the fz_try rather
    // than with the drops.
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) {
    fz_drop_stext_page(ctx, text);
    text = nullptr;
  }
  return text;
}

fz_pixmap* draw_on_white(fz_context* ctx, fz_page* page, fz_rect bounds, fz_matrix ctm, fz_colorspace* cs,
                         fz_cookie* cookie) {
  fz_pixmap* pix = nullptr;
  fz_device* dev = nullptr;
  fz_var(pix);
  fz_var(dev);
  fz_try(ctx) {
    // Edges are rounded outwards: 595 points at 300/72 make 2479.2 and take 2480 pixels. The
    // pixmap keeps its offset, so a band receives its own part of the page.
    pix = fz_new_pixmap_with_bbox(ctx, cs, fz_round_rect(fz_transform_rect(bounds, ctm)), nullptr, 0);
    // A new pixmap's samples are uninitialised; 255 is white in both grey and RGB.
    fz_clear_pixmap_with_value(ctx, pix, 255);
    dev = fz_new_draw_device(ctx, fz_identity, pix);
    // The matrix is given here and the device gets the identity; giving it to both would scale
    // twice.
    fz_run_page(ctx, page, dev, ctm, cookie);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) { fz_drop_device(ctx, dev); }
  fz_catch(ctx) {
    fz_drop_pixmap(ctx, pix);
    fz_rethrow(ctx);
  }
  return pix;
}

std::string stext_text(const fz_stext_page* st, TextBreaks breaks) {
  // The separator owed before the next character: none, a space, a line break, a blank
  // line; the strongest one met since the last character wins.
  enum Gap { none, space, line, block };
  // Indexed by Gap, whose values rise with strength so that std::max can choose between them.
  static constexpr const char* kLines[] = {"", " ", "\n", "\n\n"};
  std::string out;
  if (!st) return out;
  Gap gap = none;
  auto owe = [&](Gap g) { gap = std::max(gap, g); };
  for (const fz_stext_block* b = st->first_block; b; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (const fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
      for (const fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
        int c = ch->c;
        if (c == 0) continue;
        // Surrogates and values outside Unicode have no valid UTF-8 form and become the
        // replacement character.
        if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (is_space(static_cast<char32_t>(c))) {
          owe(space);
          continue;
        }
        // Writing the gap only before a character drops it at both ends of the text. After "a ", a
        // line end and a block end, the gap has grown from space to block, so "b" gives "a\n\nb",
        // or "a b" with TextBreaks::spaces.
        if (gap != none && !out.empty()) out += breaks == TextBreaks::spaces ? " " : kLines[gap];
        gap = none;
        append_utf8(out, static_cast<char32_t>(c));
      }
      owe(line);
    }
    owe(block);
  }
  return out;
}

// Encrypted and unreadable files both give nullopt, and the message is discarded. *out may still
// hold a document then.
std::optional<int> open_pdf_bytes(fz_context* ctx, std::string_view raw, pdf_document** out) {
  int pages = 0;
  char message[16];
  if (open_pdf(ctx, reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), out, &pages, message,
               sizeof message) != OpenResult::ok)
    return std::nullopt;
  return pages;
}

}  // namespace tessaro::library
