// The PDF loader on MuPDF, by the rules of pdf_context.h.
#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/parallel.h"
#include "common/utf8.h"
#include "server/library/loaders.h"
#include "server/library/ocr_engine.h"
#include "server/library/ocr_pages.h"
#include "server/library/pdf_context.h"
#include "server/library/pdf_outline.h"
#include "server/library/upload_progress.h"

namespace tessaro::library {
namespace {

// Deeper outlines than this are treated as broken: real books stay far below it, and
// MuPDF loads outlines recursively.
constexpr int kMaxOutlineDepth = 64;
// Pages are read in parallel by up to this many threads, each with its own context and
// its own open copy of the document, taking batches of kBatch pages in turn.
constexpr unsigned kMaxReaders = 4;
constexpr int kBatch = 8;

// The page's characters with every white-space run (line and block breaks included)
// as one space, trimmed; "" when the page cannot be read.
std::string page_text(fz_context* ctx, fz_document* doc, int i) {
  StextPage st{ctx, load_stext(ctx, doc, i)};
  return stext_text(st.page, TextBreaks::spaces);
}

enum class OutlineShape { ok, broken };

// Walks /First and /Next without recursion before MuPDF loads the outline: a node met
// twice (a cycle) or nesting beyond kMaxOutlineDepth makes the outline broken.
// `seen` has one flag per object number below `xref_len`.
OutlineShape check_outline(fz_context* ctx, pdf_document* doc, unsigned char* seen, int xref_len) {
  pdf_obj* stack[kMaxOutlineDepth];
  int depth = 0;
  pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
  pdf_obj* node = pdf_dict_get(ctx, pdf_dict_get(ctx, root, PDF_NAME(Outlines)), PDF_NAME(First));
  for (;;) {
    if (node && pdf_is_dict(ctx, node)) {
      if (pdf_is_indirect(ctx, node)) {
        int num = pdf_to_num(ctx, node);
        if (num <= 0 || num >= xref_len || seen[num]) return OutlineShape::broken;
        seen[num] = 1;
      }
      pdf_obj* child = pdf_dict_get(ctx, node, PDF_NAME(First));
      if (child) {
        if (depth == kMaxOutlineDepth) return OutlineShape::broken;
        stack[depth++] = node;
        node = child;
      } else {
        node = pdf_dict_get(ctx, node, PDF_NAME(Next));
      }
    } else {
      if (depth == 0) return OutlineShape::ok;
      node = pdf_dict_get(ctx, stack[--depth], PDF_NAME(Next));
    }
  }
}

// An iterator over the outline, or null when it is broken or cannot be read. The items
// are read one by one, not through fz_load_outline: that one leaks the part of the tree
// it has built when an item fails.
fz_outline_iterator* open_outline(fz_context* ctx, pdf_document* doc, unsigned char* seen, int xref_len) {
  fz_outline_iterator* it = nullptr;
  fz_var(it);
  fz_try(ctx) {
    if (check_outline(ctx, doc, seen, xref_len) == OutlineShape::ok)
      it = fz_new_outline_iterator(ctx, reinterpret_cast<fz_document*>(doc));
  }
  fz_catch(ctx) { it = nullptr; }
  return it;
}

constexpr int kMoveFailed = -100;

// One move of the iterator (fz_outline_iterator_next, _down, _up): 0 onto an item, 1 onto
// an empty place, below 0 no move; kMoveFailed when MuPDF failed.
int move_iterator(fz_context* ctx, fz_outline_iterator* it, int (*step)(fz_context*, fz_outline_iterator*)) {
  int result = kMoveFailed;
  fz_var(result);
  fz_try(ctx) { result = step(ctx, it); }
  fz_catch(ctx) { result = kMoveFailed; }
  return result;
}

// The item the iterator is on (null on an empty place), valid until the next move;
// *ok false when MuPDF failed.
fz_outline_item* current_item(fz_context* ctx, fz_outline_iterator* it, bool* ok) {
  fz_outline_item* item = nullptr;
  fz_var(item);
  *ok = true;
  fz_try(ctx) { item = fz_outline_iterator_item(ctx, it); }
  fz_catch(ctx) {
    item = nullptr;
    *ok = false;
  }
  return item;
}

// An item without a link, with a link out of the document, or with one that cannot be
// resolved points at no page.
int destination_index(fz_context* ctx, fz_document* doc, const char* uri) {
  if (!uri || fz_is_external_link(ctx, uri)) return -1;
  int index = -1;
  float x = 0, y = 0;
  fz_var(index);
  fz_try(ctx) {
    fz_location loc = fz_resolve_link(ctx, doc, uri, &x, &y);
    if (loc.page >= 0) index = fz_page_number_from_location(ctx, doc, loc);
  }
  fz_catch(ctx) { index = -1; }
  return index < 0 ? -1 : index;
}

[[noreturn]] void unreadable() { throw std::runtime_error("outline unreadable"); }

// The items from the iterator's place to the end of its level, each followed by the
// nested list of its children when it has any. Throws when a step fails.
std::vector<OutlineEntry> to_entries(fz_context* ctx, fz_document* doc, fz_outline_iterator* it) {
  std::vector<OutlineEntry> entries;
  for (;;) {
    bool ok = false;
    fz_outline_item* item = current_item(ctx, it, &ok);
    if (!ok) unreadable();
    if (!item) return entries;
    OutlineEntry entry;
    if (item->title) entry.title = utf8_replace_invalid(item->title);
    entry.page = destination_index(ctx, doc, item->uri);
    entries.push_back(std::move(entry));
    const int down = move_iterator(ctx, it, fz_outline_iterator_down);
    if (down == kMoveFailed) unreadable();
    if (down == 0) {
      OutlineEntry nested;
      nested.is_list = true;
      nested.list = to_entries(ctx, doc, it);
      entries.push_back(std::move(nested));
    }
    if (down >= 0 && move_iterator(ctx, it, fz_outline_iterator_up) < 0) unreadable();
    const int next = move_iterator(ctx, it, fz_outline_iterator_next);
    if (next == kMoveFailed) unreadable();
    if (next != 0) return entries;
  }
}

// The chapter map; empty when anything about the outline fails.
std::map<int, std::string> chapter_map(fz_context* ctx, const PdfDocument& d) {
  int xref_len = xref_length(ctx, d.doc);
  if (xref_len < 0) return {};
  std::vector<unsigned char> seen(static_cast<std::size_t>(xref_len) + 1, 0);
  fz_outline_iterator* it = open_outline(ctx, d.doc, seen.data(), xref_len);
  if (!it) return {};
  struct Drop {
    fz_context* ctx;
    fz_outline_iterator* it;
    ~Drop() { fz_drop_outline_iterator(ctx, it); }
  } drop{ctx, it};
  try {
    return outline_chapters(to_entries(ctx, d.fz(), it));
  } catch (const std::exception&) {
    return {};
  }
}

// Fills the text of every piece. The calling thread reads with the document it has
// opened; helpers open their own. A page a helper could not take (its document would not
// open) is read afterwards by the calling thread. Stops early once the upload is cancelled.
void read_pages(std::string_view raw, fz_context* ctx, fz_document* doc, std::vector<Piece>& pieces,
                UploadProgress& progress) {
  const int pages = static_cast<int>(pieces.size());
  std::vector<unsigned char> done(pieces.size(), 0);
  std::atomic<int> next{0};
  auto take_batches = [&](fz_context* c, fz_document* d) {
    for (;;) {
      if (progress.cancelled()) return;
      int first = next.fetch_add(kBatch);
      if (first >= pages) return;
      for (int i = first; i < std::min(first + kBatch, pages); ++i) {
        pieces[static_cast<std::size_t>(i)].text = page_text(c, d, i);
        done[static_cast<std::size_t>(i)] = 1;
        progress.page_read();
      }
    }
  };
  const unsigned readers =
      std::min({kMaxReaders, hardware_threads(), static_cast<unsigned>((pages + kBatch - 1) / kBatch)});
  run_parallel(std::max(readers, 1u), [&](std::size_t reader) {
    if (reader == 0) {
      try {
        take_batches(ctx, doc);
      } catch (...) {
        next = pages;  // let the helpers run out of work
        throw;
      }
      return;
    }
    try {
      PdfContext own;
      PdfDocument own_doc(own.ctx);
      if (open_pdf_bytes(own.ctx, raw, &own_doc.doc) != pages) return;
      take_batches(own.ctx, own_doc.fz());
    } catch (const std::exception&) {
      // Pages this helper had taken but not finished are read below.
    }
  });
  progress.check_cancelled();
  for (int i = 0; i < pages; ++i) {
    if (done[static_cast<std::size_t>(i)]) continue;
    pieces[static_cast<std::size_t>(i)].text = page_text(ctx, doc, i);
    progress.page_read();
  }
}

// A complete PDF ends with an end-of-file marker (some writers add a little after it).
// MuPDF would rebuild a cut-off file from what is left and give a part of the book as if
// it were all of it; such a file is refused instead.
bool looks_truncated(std::string_view raw) {
  constexpr std::size_t kTail = 1024;
  std::string_view tail = raw.size() > kTail ? raw.substr(raw.size() - kTail) : raw;
  return tail.find("%%EOF") == std::string_view::npos;
}

// Opens `raw` into `d` and gives its page count, or throws with the learner's message.
int open_checked(std::string_view raw, PdfDocument& d) {
  if (raw.substr(0, 1024).find("%PDF") != std::string_view::npos && looks_truncated(raw))
    throw HttpError(ErrorCode::pdf_unreadable, "PDF 文件不完整（可能已被截断），无法读取");
  int pages = 0;
  char message[512] = "";
  auto data = reinterpret_cast<const unsigned char*>(raw.data());
  switch (open_pdf(d.ctx, data, raw.size(), &d.doc, &pages, message, sizeof message)) {
    case OpenResult::ok:
      break;
    case OpenResult::encrypted:
      throw HttpError(ErrorCode::pdf_unreadable, "PDF 文件已加密，无法读取");
    case OpenResult::failed:
      throw HttpError(ErrorCode::pdf_unreadable, std::string("无法打开 PDF 文件：") + utf8_replace_invalid(message));
  }
  // Every page is an object of its own, so a page count above the object count is a lie
  // of the page tree; believing it would mean millions of empty pages from a tiny file.
  if (pages > xref_length(d.ctx, d.doc))
    throw HttpError(ErrorCode::pdf_unreadable, "无法打开 PDF 文件：页面数目（" + std::to_string(pages) + "）与文件内容不符");
  return pages;
}

}  // namespace

int pdf_page_count(std::string_view raw) {
  PdfContext c;
  PdfDocument d(c.ctx);
  return open_checked(raw, d);
}

std::vector<Piece> _load_pdf(std::string_view raw, const LoadOptions& options) {
  UploadProgress untracked;
  UploadProgress& progress = options.progress ? *options.progress : untracked;
  PdfContext c;
  PdfDocument d(c.ctx);
  const int pages = open_checked(raw, d);
  std::vector<Piece> pieces(static_cast<std::size_t>(pages));
  for (int i = 0; i < pages; ++i) pieces[static_cast<std::size_t>(i)].page = i + 1;
  progress.begin_reading(pages);
  read_pages(raw, c.ctx, d.fz(), pieces, progress);
  if (options.ocr && options.ocr->available()) recognise_pages(raw, pieces, *options.ocr, progress);
  std::vector<std::string> chapters = chapters_by_page(chapter_map(c.ctx, d), pages);
  for (int i = 0; i < pages; ++i) pieces[static_cast<std::size_t>(i)].chapter = std::move(chapters[static_cast<std::size_t>(i)]);
  return pieces;
}

std::vector<std::string> pdf_page_chapters(std::string_view raw) {
  PdfContext c;
  PdfDocument d(c.ctx);
  const int pages = open_checked(raw, d);
  return chapters_by_page(chapter_map(c.ctx, d), pages);
}

}  // namespace tessaro::library
