#include "server/library/import_body.h"

#include <exception>

#include "common/base64.h"
#include "common/errors.h"
#include "common/utf8.h"
#include "server/store/db.h"

namespace tessaro::library {
namespace {

// A string this long or shorter stays in the body as it is, so that a short "data" is
// answered as ever; a longer "data" goes to the file.
constexpr std::size_t kKeptString = 64;
// Decoded bytes are written in pieces of this size.
constexpr std::size_t kWritePiece = std::size_t{1} << 20;

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The raw text of a string that was just read (quotes left out) is the key "data".
bool is_data_key(const std::string& raw) {
  if (raw == "data") return true;
  if (raw.find('\\') == std::string::npos) return false;
  try {
    return parse_json("\"" + raw + "\"") == "data";
  } catch (const std::exception&) {
    return false;
  }
}

// Splits the body into what JSON parsing gets (`rest`) and the text of each long value
// of a "data" key of the outer object, which is decoded into the file instead and
// stands in `rest` as the marker. Within that text, whatever is not plain ASCII or a
// usual escape is copied into `rest` too, so that the parser refuses what it would have
// refused in the whole body.
class Splitter {
 public:
  Splitter(store::ScratchFile& file, std::string marker) : file_(file), marker_(std::move(marker)) {}

  void feed(std::string_view piece) {
    for (std::size_t i = 0; i < piece.size() && !stopped();) i = step(piece, i);
  }

  StreamedImport finish() {
    if (failure_) std::rethrow_exception(failure_);
    if (rest_.size() > kImportInMemoryBody)
      throw HttpError(ErrorCode::bad_request, "导入请求中压缩包数据以外的内容超过 64 MiB");
    StreamedImport out;
    try {
      if (rest_.empty()) {
        out.body = Json::object();
      } else {
        if (!is_valid_utf8(rest_)) rest_ = decode_utf8_or_gbk(rest_);
        out.body = parse_json(rest_, kMaxInputDepth);
      }
    } catch (const std::exception& e) {
      throw HttpError(ErrorCode::bad_request, std::string("bad request: ") + e.what());
    }
    const std::string marker = parse_json("\"" + marker_ + "\"");
    if (out.body.is_object())
      if (auto data = out.body.find("data"); data != out.body.end() && data->is_string())
        out.data_in_file = data->get_ref<const std::string&>().starts_with(marker);
    if (out.data_in_file) out.base64_error = base64_error_;
    return out;
  }

 private:
  enum class State { outside, in_string, data_head, data };

  bool stopped() const { return failure_ || rest_.size() > kImportInMemoryBody; }

  // Takes what comes at `i` and gives where to go on.
  std::size_t step(std::string_view piece, std::size_t i) {
    const char c = piece[i];
    switch (state_) {
      case State::outside: outside(c); return i + 1;
      case State::in_string: return in_string(piece, i);
      case State::data_head:
        if (closes_string(c)) {
          rest_ += '"' + head_ + '"';
          string_ended(head_);
          return i + 1;
        }
        head_.push_back(c);
        if (head_.size() > kKeptString) begin_data();
        return i + 1;
      case State::data: return data(piece, i);
    }
    return i + 1;
  }

  void outside(char c) {
    if (c == '"') {
      after_string_ = false;
      state_ = armed_ ? State::data_head : State::in_string;
      armed_ = false;
      head_.clear();
      escaped_ = false;
      if (state_ == State::in_string) rest_ += c;
      return;
    }
    rest_ += c;
    if (json_space(c)) return;
    armed_ = c == ':' && after_string_ && is_data_key(key_);
    after_string_ = false;
    if (c == '{' || c == '[') ++depth_;
    if ((c == '}' || c == ']') && depth_ > 0) --depth_;
  }

  // True for the quote that ends the string being read; keeps track of escapes.
  bool closes_string(char c) {
    if (escaped_) {
      escaped_ = false;
      return false;
    }
    escaped_ = c == '\\';
    return c == '"';
  }

  std::size_t in_string(std::string_view piece, std::size_t i) {
    for (std::size_t end = i; end < piece.size();) {
      const char c = piece[end++];
      if (closes_string(c)) {
        rest_.append(piece.substr(i, end - i));
        string_ended(head_.size() <= kKeptString ? head_ : std::string());
        return end;
      }
      if (head_.size() <= kKeptString) head_.push_back(c);
    }
    rest_.append(piece.substr(i));
    return piece.size();
  }

  // A string was read whole; `raw` is its text if short, for telling a key "data".
  void string_ended(const std::string& raw) {
    state_ = State::outside;
    after_string_ = depth_ == 1;
    key_ = raw;
  }

  // The long value of a "data" key: the file starts over (the last such value counts),
  // and what was read of it so far is taken again as its text.
  void begin_data() {
    state_ = State::data;
    escaped_ = false;
    unicode_.reset();
    rest_ += '"' + marker_;
    decoder_ = Base64Decoder();
    decoded_.clear();
    base64_error_.reset();
    attempt([&] { file_.clear(); });
    const std::string head = std::move(head_);
    head_.clear();
    for (std::size_t i = 0; i < head.size() && state_ == State::data;) i = data(head, i);
  }

  std::size_t data(std::string_view piece, std::size_t i) {
    if (!escaped_ && !unicode_) {
      std::size_t end = i;
      while (end < piece.size()) {
        const auto c = static_cast<unsigned char>(piece[end]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++end;
      }
      if (end > i) {
        decode(piece.substr(i, end - i));
        return end;
      }
    }
    data_char(piece[i]);
    return i + 1;
  }

  void data_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (unicode_) {
      if (hex_value(c) >= 0) {
        unicode_->push_back(c);
        if (unicode_->size() == 4) {
          const int v = std::stoi(*unicode_, nullptr, 16);
          if (v < 0x80) {
            decode(std::string(1, static_cast<char>(v)));
          } else {
            rest_ += "\\u" + *unicode_;  // the parser checks it is whole
            not_ascii();
          }
          unicode_.reset();
        }
        return;
      }
      rest_ += "\\u" + *unicode_;  // not four hex digits: the parser refuses it
      unicode_.reset();
      return data_char(c);
    }
    if (escaped_) {
      escaped_ = false;
      static constexpr std::string_view kPlain = "\"\\/", kControl = "bfnrt", kMeans = "\b\f\n\r\t";
      if (kPlain.find(c) != std::string_view::npos) {
        decode(std::string(1, c));
      } else if (auto at = kControl.find(c); at != std::string_view::npos) {
        decode(kMeans.substr(at, 1));
      } else if (c == 'u') {
        unicode_.emplace();
      } else {
        rest_ += '\\';
        rest_ += c;  // not an escape: the parser refuses it
      }
      return;
    }
    if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      rest_ += '"';
      end_data();
    } else {
      rest_ += c;  // a control character for the parser to refuse, or text that is not ASCII
      if (u >= 0x80) not_ascii();
    }
  }

  void not_ascii() {
    if (!base64_error_) base64_error_ = "string argument should contain only ASCII characters";
  }

  void decode(std::string_view text) {
    if (base64_error_) return;
    decoder_.feed(text, decoded_);
    if (decoded_.size() >= kWritePiece) flush();
  }

  void end_data() {
    state_ = State::outside;
    after_string_ = false;
    if (!base64_error_) {
      try {
        decoder_.finish();
      } catch (const std::invalid_argument& e) {
        base64_error_ = e.what();
      }
    }
    flush();
  }

  void flush() {
    attempt([&] { file_.append(decoded_); });
    decoded_.clear();
  }

  // Runs a write of the file; its failure stops everything but the reading of the body.
  template <class F>
  void attempt(F&& write) {
    if (failure_) return;
    try {
      write();
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  store::ScratchFile& file_;
  const std::string marker_;  // as JSON text
  std::string rest_;
  State state_ = State::outside;
  int depth_ = 0;
  bool after_string_ = false;  // the last token was a string of the outer level
  bool armed_ = false;         // ... and then the colon after the key "data"
  bool escaped_ = false;       // a backslash began an escape
  std::string key_;            // the last string's text, when short
  std::string head_;           // the string being read, up to kKeptString + 1 characters
  std::optional<std::string> unicode_;  // the hex digits of a \u escape so far
  Base64Decoder decoder_;
  std::string decoded_;
  std::optional<std::string> base64_error_;
  std::exception_ptr failure_;
};

}  // namespace

StreamedImport stream_import_body(http::Handler& h, store::ScratchFile& file) {
  // A uid is never in a body by chance, and the NUL before it never in a bundle's Base64.
  Splitter splitter(file, "\\u0000" + store::uid());
  h.read_body([&](std::string_view piece) { splitter.feed(piece); });
  return splitter.finish();
}

}  // namespace tessaro::library
