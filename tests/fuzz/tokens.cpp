// The tokenizer and the search hit's snippet over any text. Input: a byte giving the
// snippet's width (0: the default), then the chunk's text, a NUL byte and the query.
// Tokens are what the tokenizer's definition gives (Unicode lower-casing, then runs);
// a snippet is a stretch of the text of the width asked for, with in-order marks that
// each hold a term of the query, and it marks something whenever the whole text would.
#include <string>
#include <unordered_set>
#include <vector>

#include "common/utf8.h"
#include "server/retrieval/snippet.h"
#include "server/retrieval/tokenizer.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/token_reference.h"

namespace {

using namespace tessaro;
using namespace tessaro::retrieval;

void check_tokens(std::string_view text) {
  const std::vector<std::string> tokens = tokenize(text);
  std::string lines;
  bool ideographs = false;
  for (const std::string& t : tokens) {
    lines += t + "\n";
    if (t.starts_with("c:")) {
      ideographs = true;
      const std::u32string cps = to_u32(std::string_view(t).substr(2));
      FUZZ_CHECK(cps.size() == 1 || cps.size() == 2);
      for (char32_t c : cps) FUZZ_CHECK(is_ideograph(c));
    } else {
      FUZZ_CHECK(!ideographs);  // words first
      FUZZ_CHECK(!t.empty() && t.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos);
    }
  }
  FUZZ_CHECK(lines == reference_token_lines(text));
}

void check_snippet(std::string_view text, std::string_view query, std::size_t width) {
  const Snippet s = make_snippet(text, query, width);
  FUZZ_CHECK(is_valid_utf8(s.text));
  const std::size_t length = cp_length(text);
  // "…" before, after or on both sides of a stretch of `width` code points; with one,
  // it is before when the stretch ends the text.
  constexpr std::string_view dots = "…";
  const std::size_t extra = cp_length(s.text) - std::min(length, width);
  FUZZ_CHECK(extra <= 2 && (extra == 0 || length > width));
  const bool before =
      extra == 2 || (extra == 1 && s.text.starts_with(dots) && text.ends_with(std::string_view(s.text).substr(dots.size())));
  const bool after = extra == 2 || (extra == 1 && !before);
  FUZZ_CHECK(!before || s.text.starts_with(dots));
  FUZZ_CHECK(!after || s.text.ends_with(dots));
  std::string_view core = s.text;
  if (before) core.remove_prefix(dots.size());
  if (after) core.remove_suffix(dots.size());
  FUZZ_CHECK(text.find(core) != std::string_view::npos);
  if (before && !after) FUZZ_CHECK(text.ends_with(core));
  if (after && !before) FUZZ_CHECK(text.starts_with(core));

  const std::vector<std::string> query_tokens = tokenize(query);
  const std::unordered_set<std::string> terms(query_tokens.begin(), query_tokens.end());
  const std::u32string shown = to_u32(s.text);
  std::size_t end = 0;
  for (std::size_t k = 0; k < s.marks.size(); ++k) {
    const auto [start, len] = s.marks[k];
    FUZZ_CHECK(len > 0 && start + len <= shown.size());
    FUZZ_CHECK(k == 0 || start > end);  // in order, apart
    end = start + len;
    // A mark not cut by an end of the stretch holds a term of the query.
    const bool cut = (before && start == 1) || (after && end == shown.size() - 1);
    if (cut) continue;
    bool holds = false;
    for (const std::string& t : tokenize(to_utf8(shown.substr(start, len)))) holds = holds || terms.contains(t);
    FUZZ_CHECK(holds);
  }
  // The first term stands inside the stretch.
  if (length > width && !make_snippet(text, query, length).marks.empty()) FUZZ_CHECK(!s.marks.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t width = data[0] == 0 ? kSnippetChars : data[0];
  const std::string_view bytes = fuzz::as_bytes(data + 1, size - 1);
  check_tokens(bytes);
  const std::size_t nul = bytes.find('\0');
  const std::string text = utf8_replace_invalid(bytes.substr(0, nul));
  const std::string query = nul == std::string_view::npos ? "" : utf8_replace_invalid(bytes.substr(nul + 1));
  check_snippet(text, query, width);
  return 0;
}
