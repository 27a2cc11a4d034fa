#pragma once
// Handing a course bundle to this user's launcher that already runs. The running
// launcher listens on a loopback port and names it, with a secret, in its port file
// beside the lock (mode 0600, so only its user learns the secret). A second start reads
// the file, sends the secret and the bundle's path, and waits for the acknowledgement.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaro::launcher {

struct HandoffListener {
  int fd = -1;
  std::string secret;
  std::filesystem::path port_file;
};

// Listens on 127.0.0.1 and writes "<port> <secret>\n" to `port_file`, replacing a file
// left behind by a launcher that was killed. Nothing when either fails: the launcher
// then runs without hand-off.
std::optional<HandoffListener> open_handoff(const std::filesystem::path& port_file);

// The bundle paths handed over since the last call, each acknowledged to its sender.
// Does not wait for new senders; one that connected has 2 s to send its request.
std::vector<std::string> take_handoffs(HandoffListener& listener);

// Stops listening and removes the port file.
void close_handoff(HandoffListener& listener);

// Hands `bundle` (an absolute path) to the launcher named by `port_file`: true once it
// acknowledged. False without such a launcher, when the file is not ours, or when the
// path cannot be sent (a line break in it).
bool hand_off(const std::filesystem::path& port_file, const std::string& bundle);

}  // namespace tessaro::launcher
