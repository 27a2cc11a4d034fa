// A page of any PDF drawn and read as the page view asks for it: drawn at the smallest
// width, its text read, and a piece of that text looked for on it, each within a short
// time limit (a page that takes longer is answered 503, as in use). A drawing is a PNG
// within the size asked for; the text is valid UTF-8 and the boxes of a find lie on
// the page's scale.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/errors.h"
#include "common/utf8.h"
#include "server/library/page_render.h"
#include "server/library/page_text.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace tessaro;
using namespace tessaro::library;
using namespace std::chrono_literals;

constexpr auto kLimit = 1000ms;

std::filesystem::path file;

bool expected(const HttpError& e) { return e.code == ErrorCode::page_timeout || e.code == ErrorCode::page_not_found; }

void check_image(PdfPool& pool) {
  try {
    const PageImage image = render_page(pool, file, 1, kMinPageWidth, kLimit);
    FUZZ_CHECK(image.png.starts_with("\x89PNG\r\n\x1a\n"));
    FUZZ_CHECK(image.width >= 1 && image.width <= kMinPageWidth + 1);
    FUZZ_CHECK(image.height >= 1 && image.height <= kMaxPageHeight + 1);
  } catch (const HttpError& e) {
    FUZZ_CHECK(expected(e));
  } catch (const std::runtime_error&) {
    // not a readable PDF, or a page that cannot be drawn
  }
}

void check_text(PdfPool& pool) {
  PageText page;
  try {
    page = read_page(pool, file, 1, std::nullopt, kLimit);
  } catch (const HttpError& e) {
    FUZZ_CHECK(expected(e));
    return;
  } catch (const std::runtime_error&) {
    return;
  }
  FUZZ_CHECK(page.page == 1 && page.boxes.empty());
  FUZZ_CHECK(is_valid_utf8(page.text) && (!page.label || is_valid_utf8(*page.label)));
  FUZZ_CHECK(is_valid_utf8(write_json(to_json(page))));
  // The middle of the text, as an excerpt of it would be asked for.
  const std::size_t length = cp_length(page.text);
  const std::string_view rest = std::string_view(page.text).substr(cp_offset(page.text, length / 3));
  const std::string needle(cp_prefix(rest, 40));
  try {
    const PageText found = read_page(pool, file, 1, needle, kLimit);
    FUZZ_CHECK(found.text == page.text);
    FUZZ_CHECK(found.boxes.size() <= 128);
    for (const PageBox& b : found.boxes) {
      FUZZ_CHECK(std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1));
      FUZZ_CHECK(b.x0 <= b.x1 && b.y0 <= b.y1);
    }
  } catch (const HttpError& e) {
    FUZZ_CHECK(expected(e));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string dir = (std::filesystem::temp_directory_path() / "tessaro-fuzz-page-XXXXXX").string();
  if (!::mkdtemp(dir.data())) std::abort();
  file = std::filesystem::path(dir) / "book.pdf";
  std::atexit([] { std::filesystem::remove_all(file.parent_path()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // No document kept open between inputs: each one is the file as it is now.
  static PdfPool pool(0, 0);
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  check_image(pool);
  check_text(pool);
  return 0;
}
