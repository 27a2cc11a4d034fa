#pragma once
// Text as OCR gives it, made to look like a text layer's: the page loader stores it
// the way it stores the text it reads from a PDF.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaro::library {

// `raw` (repaired where it is not valid UTF-8) with every white-space run as one space,
// trimmed, and without the spaces Tesseract puts between Chinese characters: a space
// between two characters of CJK scripts or CJK punctuation (full-width forms and curly
// double quotes included) goes; one beside a Latin letter or digit stays. A closing quotation mark (U+201D) that
// no opening one (U+201C) before it is left for goes.
std::string tidy_ocr_text(std::string_view raw);

// Han characters and Latin letters of OCR's text, summed over a book's pages as they
// are read.
struct ScriptCount {
  std::size_t han = 0, latin = 0;
  void add(std::string_view text);
};
// True when the pages read so far show a book in Latin script: a third of a page's
// letters, and Han characters no more than one in a hundred of them (the Han model
// reads a stray mark as one now and then).
bool in_latin_script(const ScriptCount& seen);
// True once the pages read so far tell the book's script: in_latin_script, or Han
// characters enough for a line and more than it allows.
bool script_known(const ScriptCount& seen);

// The code points of `text` that are not white space.
std::size_t non_space_count(std::string_view text);

}  // namespace tessaro::library
