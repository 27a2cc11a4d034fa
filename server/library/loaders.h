#pragma once
// Loaders turn an uploaded file's bytes into pieces of text in document order, chosen by
// the file's extension through a table of loaders (the server's is part of its
// app::Services).
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::library {

// One piece of a loaded file. Plain text and Markdown give one piece without a page;
// a PDF gives one piece per page with its 1-based number and its chapter title
// ("" where none is known).
struct Piece {
  std::string text;  // valid UTF-8
  std::optional<int> page;
  std::string chapter;
};

class Ocr;
class UploadProgress;

// How a file is loaded: the OCR that may read pages without a text layer (when its
// language data is there; none: such pages stay empty), and where the upload's progress
// goes (none: nowhere).
struct LoadOptions {
  Ocr* ocr = nullptr;
  UploadProgress* progress = nullptr;
};

// Gives the file's pieces or throws with a message for the learner.
using Loader = std::function<std::vector<Piece>(std::string_view raw, const LoadOptions& options)>;

// Extension (lower case, no dot) to loader. Changed only while it is set up; read
// concurrently afterwards.
struct Loaders {
  std::map<std::string, Loader> by_ext;
};

// The server's table: "txt", "md", "markdown", "pdf".
Loaders default_loaders();

// Enters `fn` under `ext` lower-cased, replacing an earlier entry.
void register_loader(Loaders& loaders, std::string_view ext, Loader fn);

// UTF-8, else GBK with U+FFFD for undecodable bytes; a byte-order mark stays as U+FEFF.
std::vector<Piece> _load_txt(std::string_view raw, const LoadOptions& options = {});
// Markdown is kept as written: the same as _load_txt.
std::vector<Piece> _load_md(std::string_view raw, const LoadOptions& options = {});
// One piece per page: white-space runs collapsed to one space, chapters from the outline.
// With options.ocr and the language data installed, pages of a scan are read by OCR
// (recognise_pages). Throws HttpError pdf_unreadable for data that is not a readable PDF
// (encrypted ones included), and UploadCancelled once the upload is cancelled.
std::vector<Piece> _load_pdf(std::string_view raw, const LoadOptions& options = {});
// The page count of a PDF, without reading its text; throws as _load_pdf does.
int pdf_page_count(std::string_view raw);
// The chapter of every page of a PDF by 0-based index, from its outline as _load_pdf
// gives it, without reading the pages' text; throws as _load_pdf does.
std::vector<std::string> pdf_page_chapters(std::string_view raw);

}  // namespace tessaro::library
