#pragma once
// The tokenizer's definition (server/retrieval/tokenizer.h) read literally, for the tests
// and the fuzz target that hold the tokenizer against it: lower-case the whole text with
// the Unicode library, then cut runs of a-z0-9 and of ideographs. Slow; tokens come out
// one per line, words first.
#include <string>
#include <string_view>

#include "common/unicode.h"
#include "common/utf8.h"
#include "server/retrieval/tokenizer.h"

namespace tessaro::retrieval {

inline std::string reference_token_lines(std::string_view text) {
  const std::u32string cps = to_u32(to_lower(utf8_replace_invalid(text)));
  std::string words, ideographs;
  std::size_t word_len = 0;
  std::u32string run;
  auto end_run = [&] {
    for (std::size_t i = 0; i < run.size(); ++i) {
      ideographs += "c:" + to_utf8(run.substr(i, 1)) + "\n";
      if (i + 1 < run.size()) ideographs += "c:" + to_utf8(run.substr(i, 2)) + "\n";
    }
    run.clear();
  };
  for (char32_t cp : cps) {
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) {
      words += static_cast<char>(cp);
      ++word_len;
    } else if (word_len > 0) {
      words += '\n';
      word_len = 0;
    }
    if (is_ideograph(cp)) {
      run += cp;
    } else {
      end_run();
    }
  }
  if (word_len > 0) words += '\n';
  end_run();
  return words + ideographs;
}

}  // namespace tessaro::retrieval
