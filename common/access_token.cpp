/*
 * Draws a token from the kernel's random generator, encodes it six bits at a time, and builds the
 * cookie name and address that carry it. Form and equality are separate checks: same_token
 * compares two strings without asking whether either is well formed.
 */
#include "common/access_token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tessaro {

std::string make_access_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so each round
    // continues at `got`.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned bits = 0;
  int have = 0;
  for (unsigned char b : bytes) {
    bits = (bits << 8) | b;
    have += 8;
    while (have >= 6) {
      have -= 6;
      out += alphabet[(bits >> have) & 63];
    }
  }
  // 32 bytes are 256 bits: 42 characters take 252, and the last 4 are shifted left by 2 to make
  // the 43rd.
  if (have > 0) out += alphabet[(bits << (6 - have)) & 63];
  return out;
}

bool well_formed_token(std::string_view token) {
  if (token.size() < 16 || token.size() > 256) return false;
  for (char c : token) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool same_token(std::string_view given, std::string_view expected) {
  // An empty expected token matches nothing, not even an empty given one.
  if (given.size() != expected.size() || expected.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

std::string token_cookie_name(int port) { return "tessaro_token_" + std::to_string(port); }

std::string tokenised_url(int port, std::string_view token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/?token=" + std::string(token);
}

}  // namespace tessaro
