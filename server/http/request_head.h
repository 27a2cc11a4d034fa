#pragma once
// Reading a request head from the bytes a connection delivers, with the checks a head
// must pass before it is routed. No sockets here: the server feeds what it receives.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/handler.h"

namespace tessaro::http {

// A route whose bodies may be longer than the server's body limit: requests with this
// method and exactly this path (the target without its query) are held to `limit` instead.
struct BodyAllowance {
  std::string method, path;
  unsigned long long limit = 0;
};

struct HeadLimits {
  int port = 0;                       // the server's own port, for the Host and Origin checks
  std::size_t header_limit = 0;       // a longer head (request line to blank line) is refused 431
  unsigned long long body_limit = 0;  // a longer announced body is refused 413
  std::vector<BodyAllowance> larger_bodies;
};

// A head that is not served, with its answer {"error": message}.
struct HeadRefusal {
  ErrorCode code = ErrorCode::bad_request;
  int status = 0;  // error_status(code)
  std::string message;
  // The head was read whole, so the answer carries the server's usual headers; false
  // for a head that could not be read, answered bare before any Handler exists.
  bool head_read = false;
};

struct RequestHead {
  std::string method, target;
  Headers headers;   // in the order received, names as sent
  std::string rest;  // bytes received after the head: the start of the body
};

// The answer depends only on the bytes, never on where the reads from the socket ended:
// a head fed in any pieces gets what it gets fed whole. A head is refused as soon as its
// bytes so far are malformed (400) or, with no blank line among its first header_limit
// bytes, too large (431): a malformed head within the limit is 400 even when its end is
// far away.
class RequestHeadReader {
 public:
  enum class State { incomplete, done, refused };

  explicit RequestHeadReader(HeadLimits limits);
  ~RequestHeadReader();
  RequestHeadReader(const RequestHeadReader&) = delete;
  RequestHeadReader& operator=(const RequestHeadReader&) = delete;

  // Takes the next bytes received. Once the state is no longer incomplete, further
  // bytes are kept as body bytes without being parsed. Costs time in proportion to the
  // bytes, however small the pieces.
  State feed(std::string_view bytes);
  State state() const { return state_; }
  // REQUIRES: state() is refused.
  const HeadRefusal& refusal() const { return refusal_; }
  // REQUIRES: state() is done, or refused with refusal().head_read. Call once.
  RequestHead take_head();

 private:
  // Where the head's current line stands, as far as the effect of its next byte goes.
  enum class Lex { method, target, version, start_cr, line_start, name, value, cr, blank_cr, faulty, ended };

  bool scan(std::size_t end);
  bool line_start(unsigned char c, std::size_t at);
  State settle();
  State try_tail(std::size_t end);
  State finish_head();
  unsigned long long body_limit(std::string_view method, std::string_view target) const;
  State refuse(ErrorCode code, std::string message, bool head_read);

  struct Parser;
  std::unique_ptr<Parser> parser_;  // takes whole lines only: bytes up to settled_
  HeadLimits limits_;
  std::string buf_;
  std::size_t consumed_ = 0;  // bytes the parser has taken
  std::size_t settled_ = 0;   // bytes handed to the parser
  std::size_t scanned_ = 0;   // bytes scan() has looked at
  Lex lex_ = Lex::method;
  std::size_t token_ = 0;     // bytes of the method, target or version so far
  bool in_field_ = false;     // the current line continues a field (a folded line may follow)
  // A folded field's value as the parser collects it (its buffer is of kFoldBytes): the
  // bytes collected, whether collecting has begun, and the current line's value without
  // its leading and trailing blanks.
  std::size_t fold_ = 0;
  bool folding_ = false;
  std::size_t line_value_ = 0, line_blanks_ = 0;
  State state_ = State::incomplete;
  HeadRefusal refusal_;
  RequestHead head_;
};

}  // namespace tessaro::http
