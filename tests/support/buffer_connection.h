/*
 * Serves reads from a fixed string and collects writes in another, so a handler runs without a
 * socket; a test sets `closed` to play a client that has left.
 */
#pragma once
// An in-memory Connection for unit tests of handlers and routing.
#include <string>

#include "server/http/handler.h"

namespace tessaro::http {

class BufferConnection : public Connection {
 public:
  explicit BufferConnection(std::string body = {}) : body_(std::move(body)) {}
  std::string read_some(std::size_t max) override {
    // An empty result means the body is used up.
    std::string out = body_.substr(0, max);
    body_.erase(0, out.size());
    return out;
  }
  bool write(std::string_view bytes) override {
    if (closed) return false;
    written.append(bytes);
    return true;
  }
  bool peer_gone() override { return closed; }
  std::string written;
  bool closed = false;

 private:
  std::string body_;
};

}  // namespace tessaro::http
