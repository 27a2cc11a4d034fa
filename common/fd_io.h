#pragma once
// Writing a whole buffer to a descriptor that may take it in pieces.
#include <string_view>

namespace tessaro {

// Writes every byte of `bytes` to `fd`, retrying after a signal interrupts a write and
// after a short write. False on the first failure, with errno saying why (EIO when a
// write took nothing); what went out before it stays written.
bool write_all(int fd, std::string_view bytes);

// write_all for a socket, with MSG_NOSIGNAL: a peer that has gone is a failure (EPIPE),
// not a SIGPIPE that ends the process.
bool send_all(int fd, std::string_view bytes);

}  // namespace tessaro
