/*
 * Makes PDF fixtures in two ways. build_pdf assembles the file as text, object by object, which
 * gives full control over outlines, labels and deliberate cycles; objects get their numbers before
 * their contents, so they can refer to ones not written yet, and byte offsets are collected only
 * when all are complete. build_scanned_pdf and encrypt_pdf leave the writing to MuPDF instead.
 * Both of these end in `written`, which takes the bytes out, releases the buffer and context, and
 * turns a MuPDF error into a C++ exception.
 */
#include "tests/library/pdf_builder.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "common/split.h"
#include "common/utf8.h"

namespace tessaro::testing {
namespace {

// Objects numbered from 1 in the order added; the text of each is set later.
struct Objects {
  // body[0] is object 1, because PDF keeps number 0 for the head of the free list.
  std::vector<std::string> body;
  // Reserves a number with an empty body. Adding may move the strings, so do not hold a reference
  // from operator[] across a call to add.
  int add() {
    body.emplace_back();
    return static_cast<int>(body.size());
  }
  std::string& operator[](int num) { return body[static_cast<std::size_t>(num - 1)]; }
};

std::string ref(int num) { return std::to_string(num) + " 0 R"; }

// A PDF literal string ends at its closing parenthesis, so parentheses and backslashes are
// escaped: f(x) becomes (f\(x\)).
std::string pdf_string(const std::string& text) {
  std::string out = "(";
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + ")";
}

// The leading FEFF marks the string as big-endian UTF-16, so "A" becomes <FEFF0041>.
std::string utf16_hex(const std::string& utf8) {
  std::string out = "<FEFF";
  char buf[8];
  for (char32_t cp : tessaro::to_u32(utf8)) {
    auto unit = [&](unsigned u) {
      std::snprintf(buf, sizeof buf, "%04X", u);
      out += buf;
    };
    // Characters above U+FFFF need a surrogate pair. For U+1F600 the rest is 0xF600; its upper
    // bits 0x3D give D83D and its low ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + static_cast<unsigned>(cp >> 10));
      unit(0xDC00 + static_cast<unsigned>(cp & 0x3FF));
    } else {
      unit(static_cast<unsigned>(cp));
    }
  }
  return out + ">";
}

// %g drops needless zeros, so 595.0 prints as 595. It switches to an exponent for very large or
// very small values, which PDF does not accept, so keep sizes in an ordinary range.
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// PDF measures y from the bottom, so on a page 842 high the first baseline is at 780. T* then
// moves down by the 14 set with TL, to 766 for the second line; blank lines are kept and take up
// their space.
std::string content_stream(const std::string& text, double page_height) {
  std::string ops = "BT /F1 11 Tf 14 TL 50 " + number(page_height - 62) + " Td";
  for (std::string_view line : split(text, '\n', Empties::keep)) ops += " " + pdf_string(std::string(line)) + " Tj T*";
  return ops + " ET";
}

// Writes an outline tree recursively. Every page must already be in `page_objs`, as destinations
// are looked up there.
struct OutlineWriter {
  Objects& objs;
  const std::vector<int>& page_objs;

  // Writes `items` as children of `parent`; gives the numbers of the first and last.
  std::pair<int, int> write(const std::vector<PdfOutlineItem>& items, int parent) {
    std::vector<int> nums;
    // All siblings are numbered before any is written, so /Next can point forward. It also makes
    // their numbers consecutive, which the child_cycle fault in build_pdf relies on.
    for (std::size_t i = 0; i < items.size(); ++i) nums.push_back(objs.add());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const PdfOutlineItem& it = items[i];
      std::string d = "<< /Parent " + ref(parent);
      if (!it.untitled) d += " /Title " + utf16_hex(it.title);
      const auto page = static_cast<std::size_t>(it.page);
      // With two pages, whose objects are 4 and 6, page 1 gives [6 0 R /Fit], while page 5 gives
      // the bare [5 /Fit].
      if (it.page >= 0)
        d += " /Dest [" + (page < page_objs.size() ? ref(page_objs[page]) : std::to_string(page)) + " /Fit]";
      if (i > 0) d += " /Prev " + ref(nums[i - 1]);
      if (i + 1 < items.size()) d += " /Next " + ref(nums[i + 1]);
      if (!it.children.empty()) {
        // The recursion adds objects and may move the stored strings, so the item is built in the
        // local `d` and stored only afterwards.
        auto [first, last] = write(it.children, nums[i]);
        d += " /First " + ref(first) + " /Last " + ref(last) + " /Count " + std::to_string(it.children.size());
      }
      objs[nums[i]] = d + " >>";
    }
    // Both callers check for an empty list first, so 0, which is no usable object, does not reach
    // the file.
    if (nums.empty()) return {0, 0};
    return {nums.front(), nums.back()};
  }
};

}  // namespace

std::string repeat(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Flushing before the check brings out errors such as a full disk here; in the destructor they
  // would be lost.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string build_pdf(const PdfLayout& layout) {
  Objects objs;
  // These three are always objects 1, 2 and 3, and each page then takes a pair, so page i is
  // object 4 + 2i. The catalogue's text is stored last, because outlines and labels still add to
  // it.
  int catalog = objs.add();
  int pages = objs.add();
  int font = objs.add();
  objs[font] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  std::vector<int> page_objs;
  std::string kids;
  for (const std::string& text : layout.pages) {
    int page = objs.add();
    int content = objs.add();
    page_objs.push_back(page);
    kids += ref(page) + " ";
    objs[page] = "<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 " + number(layout.page_width) + " " +
                 number(layout.page_height) + "] /Resources << /Font << /F1 " + ref(font) + " >> >> /Contents " +
                 ref(content) + " >>";
    // An empty page gets an empty stream, without even the operators that begin and end text.
    std::string stream = text.empty() ? std::string() : content_stream(text, layout.page_height);
    objs[content] = "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream";
  }
  objs[pages] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(layout.pages.size()) + " >>";

  std::string catalog_text = "<< /Type /Catalog /Pages " + ref(pages);
  const std::vector<PdfOutlineItem>& outline = layout.outline;
  // A depth above 0 takes precedence: `outline` and `fault` are then ignored.
  if (layout.outline_depth > 0) {
    // Written flat: a nested item tree this deep would be slow to build in memory.
    int root = objs.add();
    std::vector<int> chain;
    for (int i = 0; i < layout.outline_depth; ++i) chain.push_back(objs.add());
    // Each item is the only child of the one before it, so its /First and /Last are the same
    // object; the deepest has neither. at(0) throws if the layout has no pages.
    for (int i = 0; i < layout.outline_depth; ++i) {
      std::string d = "<< /Parent " + ref(i == 0 ? root : chain[static_cast<std::size_t>(i - 1)]) + " /Title " +
                      utf16_hex("1 Deep") + " /Dest [" + ref(page_objs.at(0)) + " /Fit]";
      if (i + 1 < layout.outline_depth) {
        int child = chain[static_cast<std::size_t>(i + 1)];
        d += " /First " + ref(child) + " /Last " + ref(child) + " /Count 1";
      }
      objs[chain[static_cast<std::size_t>(i)]] = d + " >>";
    }
    objs[root] = "<< /Type /Outlines /First " + ref(chain[0]) + " /Last " + ref(chain[0]) + " /Count 1 >>";
    catalog_text += " /Outlines " + ref(root);
  } else if (!outline.empty()) {
    int root = objs.add();
    OutlineWriter w{objs, page_objs};
    auto [first, last] = w.write(outline, root);
    objs[root] = "<< /Type /Outlines /First " + ref(first) + " /Last " + ref(last) + " /Count " +
                 std::to_string(outline.size()) + " >>";
    catalog_text += " /Outlines " + ref(root);
    if (layout.fault == OutlineFault::sibling_cycle) {
      std::string& d = objs[last];
      // Size minus 2 is the spot just before the closing ">>". The last item has no /Next of its
      // own, so the key is not doubled; a lone item ends up pointing at itself.
      d.insert(d.size() - 2, "/Next " + ref(first) + " ");
    } else if (layout.fault == OutlineFault::child_cycle) {
      // The first item's first child is the object written right after the top-level items.
      int child = first + static_cast<int>(outline.size());
      std::string& d = objs[child];
      d.insert(d.size() - 2, "/First " + ref(first) + " /Last " + ref(first) + " ");
    }
  }
  // Extra objects are numbered after all others; "{N}" becomes a reference to the Nth.
  const int first_extra = static_cast<int>(objs.body.size()) + 1;
  // With 12 objects so far, "{0}" becomes "13 0 R". A brace that is not closed is copied as it is;
  // anything but a number between braces makes std::stoi throw.
  auto with_refs = [&](const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const std::size_t close = text.find('}', i);
      if (text[i] == '{' && close != std::string::npos) {
        out += ref(first_extra + std::stoi(text.substr(i + 1, close - i - 1)));
        i = close;
      } else {
        out.push_back(text[i]);
      }
    }
    return out;
  };
  // References are computed from `first_extra`, so an extra object may point to one that comes
  // after it.
  for (const std::string& extra : layout.extra_objects) objs[objs.add()] = with_refs(extra);
  if (!layout.page_labels.empty()) catalog_text += " /PageLabels " + with_refs(layout.page_labels);
  objs[catalog] = catalog_text + " >>";

  // The comment line of four bytes above 127 tells tools that the file is binary.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objs.body.size(); ++i) {
    // Taken just before the object is appended, so it is the position of its number. The header is
    // 15 bytes, so object 1 starts at 15.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs.body[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  // The count is one higher than the number of objects because entry 0, the free list's head, is
  // included.
  out += "xref\n0 " + std::to_string(objs.body.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (std::size_t off : offsets) {
    // Readers find entries by position, so each must be exactly 20 bytes, the space before the
    // line end included.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.body.size() + 1) + " /Root " + ref(catalog) +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

namespace {

// What a fixture writer leaves: the bytes of `buf` when `ok`, else a failure; the buffer
// and the context are dropped either way.
std::string written(fz_context* ctx, fz_buffer* buf, bool ok, const char* failure) {
  std::string result;
  if (ok) {
    unsigned char* data = nullptr;
    std::size_t n = fz_buffer_storage(ctx, buf, &data);
    // `data` points into the buffer, so the copy has to be made before the buffer is dropped.
    result.assign(reinterpret_cast<const char*>(data), n);
  }
  fz_drop_buffer(ctx, buf);
  fz_drop_context(ctx);
  if (!ok) throw std::runtime_error(failure);
  return result;
}

// The lines drawn into a grey pixmap `scale` pixels per point.
fz_pixmap* draw_lines(fz_context* ctx, fz_font* font, const std::vector<std::string>& lines, double width,
                      double height, float scale) {
  // Fractions of a pixel are cut off: 400 points at 300/72 pixels each come to 1666. The caller
  // owns the pixmap.
  fz_pixmap* pix = fz_new_pixmap(ctx, fz_device_gray(ctx), static_cast<int>(width * scale),
                                 static_cast<int>(height * scale), nullptr, 0);
  // A new pixmap has undefined contents; 255 is white in grey.
  fz_clear_pixmap_with_value(ctx, pix, 255);
  fz_device* dev = fz_new_draw_device(ctx, fz_identity, pix);
  fz_text* text = fz_new_text(ctx);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const float size = 12, baseline = 30 + 20 * static_cast<float>(k);
    // Glyphs are defined with y upwards but the page here runs downwards, hence the negative
    // scale. Baselines fall at 30, 50, 70 and so on, so a page 120 high has room for five lines.
    fz_matrix trm = fz_concat(fz_scale(size, -size), fz_translate(20, baseline));
    fz_show_string(ctx, text, font, trm, lines[k].c_str(), 0, 0, FZ_BIDI_LTR, FZ_LANG_UNSET);
  }
  const float black[1] = {0};
  // Scaling happens only here, so the positions above can stay in points.
  fz_fill_text(ctx, dev, text, fz_scale(scale, scale), fz_device_gray(ctx), black, 1, fz_default_color_params);
  fz_close_device(ctx, dev);
  fz_drop_text(ctx, text);
  fz_drop_device(ctx, dev);
  return pix;
}

}  // namespace

std::string build_scanned_pdf(const std::vector<std::vector<std::string>>& pages, double width, double height) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) throw std::runtime_error("no MuPDF context");
  fz_font* font = nullptr;
  pdf_document* doc = nullptr;
  fz_buffer* buf = nullptr;
  fz_output* out = nullptr;
  bool ok = true;
  // fz_try works through setjmp. Without fz_var, a pointer assigned inside the block could hold a
  // stale value in fz_always, and the wrong thing would be dropped.
  fz_var(font);
  fz_var(doc);
  fz_var(buf);
  fz_var(out);
  fz_try(ctx) {
    font = fz_new_font_from_file(ctx, nullptr, kCjkFontFile, kCjkFontFace, 0);
    doc = pdf_create_document(ctx);
    for (const std::vector<std::string>& lines : pages) {
      fz_pixmap* pix = draw_lines(ctx, font, lines, width, height, 300.0f / 72);
      fz_image* image = fz_new_image_from_pixmap(ctx, pix, nullptr);
      pdf_obj* res = pdf_new_dict(ctx, doc, 1);
      pdf_obj* xobj = pdf_dict_put_dict(ctx, res, PDF_NAME(XObject), 1);
      pdf_dict_puts_drop(ctx, xobj, "Im0", pdf_add_image(ctx, doc, image));
      fz_buffer* contents = fz_new_buffer(ctx, 64);
      // PDF draws an image into a square of one unit, so this matrix stretches it over the page.
      fz_append_printf(ctx, contents, "q %g 0 0 %g 0 0 cm /Im0 Do Q", width, height);
      pdf_obj* page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, static_cast<float>(width), static_cast<float>(height)),
                                   0, res, contents);
      // pdf_add_page only creates the page object; inserting it at -1 appends it to the page tree.
      // The document keeps its own references, so ours can be dropped.
      pdf_insert_page(ctx, doc, -1, page);
      pdf_drop_obj(ctx, page);
      fz_drop_buffer(ctx, contents);
      pdf_drop_obj(ctx, res);
      fz_drop_image(ctx, image);
      fz_drop_pixmap(ctx, pix);
    }
    buf = fz_new_buffer(ctx, 1 << 16);
    out = fz_new_output_with_buffer(ctx, buf);
    pdf_write_options opts = pdf_default_write_options;
    opts.do_compress = 1;
    pdf_write_document(ctx, doc, out, &opts);
    // Flushes what is still pending, so it must come before the buffer is read; dropping alone
    // does not finish the output.
    fz_close_output(ctx, out);
  }
  // Runs after success and failure alike. Whatever was not created yet is still null, which the
  // drop functions accept.
  fz_always(ctx) {
    fz_drop_output(ctx, out);
    pdf_drop_document(ctx, doc);
    fz_drop_font(ctx, font);
  }
  // Only notes the failure; `written` throws once everything is released.
  fz_catch(ctx) { ok = false; }
  return written(ctx, buf, ok, "writing the scanned fixture failed");
}

std::string encrypt_pdf(const std::string& pdf, const std::string& user_password) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) throw std::runtime_error("no MuPDF context");
  fz_stream* stm = nullptr;
  pdf_document* doc = nullptr;
  fz_buffer* buf = nullptr;
  fz_output* out = nullptr;
  bool ok = true;
  fz_var(stm);
  fz_var(doc);
  fz_var(buf);
  fz_var(out);
  pdf_write_options opts = pdf_default_write_options;
  opts.do_encrypt = PDF_ENCRYPT_AES_128;
  // All permission bits are set, so the file restricts nothing once it is opened.
  opts.permissions = -1;
  // snprintf cuts a password that does not fit the field. The owner password gets a suffix, "pw"
  // giving "pw-owner", so that the two differ.
  std::snprintf(opts.upwd_utf8, sizeof opts.upwd_utf8, "%s", user_password.c_str());
  std::snprintf(opts.opwd_utf8, sizeof opts.opwd_utf8, "%s-owner", user_password.c_str());
  fz_try(ctx) {
    // MuPDF reads straight from `pdf` without copying it, so the string must outlive the stream,
    // which is dropped below.
    stm = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(pdf.data()), pdf.size());
    doc = pdf_open_document_with_stream(ctx, stm);
    buf = fz_new_buffer(ctx, pdf.size() * 2);
    out = fz_new_output_with_buffer(ctx, buf);
    pdf_write_document(ctx, doc, out, &opts);
    fz_close_output(ctx, out);
  }
  fz_always(ctx) {
    fz_drop_output(ctx, out);
    pdf_drop_document(ctx, doc);
    fz_drop_stream(ctx, stm);
  }
  fz_catch(ctx) { ok = false; }
  return written(ctx, buf, ok, "encrypting the fixture failed");
}

}  // namespace tessaro::testing
