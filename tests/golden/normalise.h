#pragma once
// Turns what varies from run to run (ports, ids, times, the Date header, ZIP bytes)
// into stable marks, so two runs of the same requests give the same transcript text.
#include <map>
#include <string>
#include <string_view>

namespace tessaro::golden {

class Normaliser {
 public:
  Normaliser(int server_port, int llm_port) : server_port_(server_port), llm_port_(llm_port) {}

  // ":PORT" of the two ports, 32-digit hexadecimal ids (numbered by first
  // appearance, the same id keeps its number), timestamps and dates.
  std::string text(std::string_view s);

  // A whole HTTP message as received: the head a line each (a line not ended by CRLF
  // is marked), Date replaced, Content-Length checked against the body and given for
  // the normalised body; a ZIP body as its entries.
  std::string message(std::string_view raw);

 private:
  std::string body(std::string_view b);
  std::string ports(std::string s) const;
  std::string ids(std::string_view s);
  int server_port_, llm_port_;
  std::map<std::string, int, std::less<>> ids_;
};

}  // namespace tessaro::golden
