#pragma once
// MuPDF as the PDF modules use it: a context with its diagnostics silenced, a document
// opened in it, and a page's structured text as UTF-8.
//
// MuPDF reports failures by longjmp (fz_try/fz_catch), so every call into it sits in a
// small function whose try body holds no C++ object with a destructor and runs no code
// that can throw a C++ exception; C++ work happens after the try, on data MuPDF has
// already handed over.
//
// Contexts are made without locks, which MuPDF allows as long as a context, and all that
// is opened in it, is used by one thread at a time.
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <string>

namespace tessaro::library {

// Resources (fonts, decoded streams) a context may keep cached by default.
inline constexpr std::size_t kPdfStoreBytes = 16u << 20;

// Owns a context; throws when MuPDF cannot make one.
struct PdfContext {
  fz_context* ctx = nullptr;
  explicit PdfContext(std::size_t store_bytes = kPdfStoreBytes);
  ~PdfContext();
  PdfContext(const PdfContext&) = delete;
  PdfContext& operator=(const PdfContext&) = delete;
};

// Owns a document of `ctx` (null until opened). Declared after the context it lives in,
// so that it is dropped first.
struct PdfDocument {
  fz_context* ctx;
  pdf_document* doc = nullptr;
  explicit PdfDocument(fz_context* c) : ctx(c) {}
  ~PdfDocument() { pdf_drop_document(ctx, doc); }
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;
  fz_document* fz() const { return reinterpret_cast<fz_document*>(doc); }
};

enum class OpenResult { ok, failed, encrypted };

// Opens the bytes (which must outlive the document) and counts the pages. On failure
// `message` holds MuPDF's description.
OpenResult open_pdf(fz_context* ctx, const unsigned char* data, std::size_t size, pdf_document** out, int* pages,
                    char* message, std::size_t message_size);
// The same where the failure needs no words: the page count when the bytes open as a
// PDF without a password, else nothing.
std::optional<int> open_pdf_bytes(fz_context* ctx, std::string_view raw, pdf_document** out);
// The same for a file, which is read whole into a copy the document owns: no handle on
// the file stays open, so it can be removed while the document lives.
OpenResult open_pdf_file(fz_context* ctx, const char* path, pdf_document** out, int* pages, char* message,
                         std::size_t message_size);

// The number of objects of the document, or -1 when MuPDF cannot tell.
int xref_length(fz_context* ctx, pdf_document* doc);

// The structured text of 0-based page `i` (its contents, without annotations), or null
// when the page cannot be read. With a cookie, MuPDF stops early once its abort flag is
// set, giving the text read so far.
fz_stext_page* load_stext(fz_context* ctx, fz_document* doc, int i, fz_cookie* cookie = nullptr);

// Owns a structured text page (null allowed).
struct StextPage {
  fz_context* ctx;
  fz_stext_page* page;
  ~StextPage() { fz_drop_stext_page(ctx, page); }
};

// `page` drawn on white through `ctm` into a new pixmap of `cs` without alpha, the
// cookie (null allowed) watched as MuPDF runs it. Fails by MuPDF's own throw, so it is
// called inside fz_try.
fz_pixmap* draw_on_white(fz_context* ctx, fz_page* page, fz_rect bounds, fz_matrix ctm, fz_colorspace* cs,
                         fz_cookie* cookie);

enum class TextBreaks {
  spaces,  // every white-space run, line and block breaks included, is one space
  lines,   // "\n" between lines, a blank line between blocks; other runs one space
};

// The characters of the text blocks in reading order as valid UTF-8, trimmed.
std::string stext_text(const fz_stext_page* st, TextBreaks breaks);

}  // namespace tessaro::library
