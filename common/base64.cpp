/*
 * Decodes Base64 as a state machine over single characters and encodes it in groups of three
 * bytes. Between feed calls the decoder keeps its position in the group of four and the bits not
 * yet written, so the text may be cut anywhere. finish has to follow the last feed, since only it
 * reports a group left open; base64_decode is one feed and one finish.
 */
#include "common/base64.h"

#include <array>
#include <stdexcept>

namespace tessaro {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> make_table() {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

void Base64Decoder::feed(std::string_view text, std::string& out) {
  // The whole piece is checked before any of it is decoded and before `ended_` is looked at, so a
  // bad byte throws even after the data has ended, and a refused piece adds nothing to `out`.
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) throw std::invalid_argument("string argument should contain only ASCII characters");
  if (ended_) return;
  for (char ch : text) {
    if (ch == '=') {
      // A '=' run that completes the quantum ends the data; anything after it is ignored.
      if (quad_pos_ >= 2 && quad_pos_ + ++pads_ >= 4) {
        ended_ = true;
        quad_pos_ = 0;
        return;
      }
      continue;
    }
    int v = kTable[static_cast<unsigned char>(ch)];
    if (v < 0) continue;
    // Only an unbroken '=' run counts as padding: in "Q=Q=" the second Q resets the count, the
    // last '=' reaches 2 + 1 = 3, and finish throws.
    pads_ = 0;
    switch (quad_pos_) {
      case 0: left_ = static_cast<unsigned>(v); quad_pos_ = 1; break;
      case 1:
        // For "QQ==" both values are 16: (16 << 2) | (16 >> 4) = 65, which is 'A', with 0 left
        // over.
        out.push_back(static_cast<char>((left_ << 2) | (static_cast<unsigned>(v) >> 4)));
        left_ = static_cast<unsigned>(v) & 0x0F; quad_pos_ = 2; break;
      case 2:
        out.push_back(static_cast<char>((left_ << 4) | (static_cast<unsigned>(v) >> 2)));
        left_ = static_cast<unsigned>(v) & 0x03; quad_pos_ = 3; break;
      default:
        out.push_back(static_cast<char>((left_ << 6) | static_cast<unsigned>(v)));
        quad_pos_ = 0; break;
    }
  }
}

void Base64Decoder::finish() const {
  if (quad_pos_ == 1) throw std::invalid_argument("invalid base64: number of data characters is 1 more than a multiple of 4");
  if (quad_pos_ != 0) throw std::invalid_argument("invalid base64: incorrect padding");
}

std::string base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  Base64Decoder decoder;
  decoder.feed(text, out);
  decoder.finish();
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto b = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives two characters and "==", two give three and '='; the missing low bits
  // are zero.
  if (bytes.size() - i == 1) {
    unsigned v = b(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace tessaro
