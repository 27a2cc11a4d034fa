#pragma once
// The access token that every API request must carry: made once per launcher run (or per
// server started by hand), known only to the user's own processes and pages.
#include <string>
#include <string_view>

namespace tessaro {

// The environment variable the launcher hands the token to its server in: never on the
// command line, which every local user can read in /proc.
inline constexpr const char* kTokenEnv = "TESSARO_TOKEN";
// The header scripts may send it in (besides "Authorization: Bearer" and the cookie).
inline constexpr const char* kTokenHeader = "X-Tessaro-Token";

// 256 bits from the system's generator as 43 URL-safe Base64 characters, no padding.
// Throws std::runtime_error when the generator cannot be read.
std::string make_access_token();

// Whether `token` can travel unquoted in a cookie, a header and a URL: 16 to 256 of
// A-Z, a-z, 0-9, '-' and '_'.
bool well_formed_token(std::string_view token);

// Equality in time that depends only on the lengths, so a guesser learns nothing from
// how long a wrong token takes to refuse.
bool same_token(std::string_view given, std::string_view expected);

// "tessaro_token_<port>": cookies are not kept apart by port, so the name is.
std::string token_cookie_name(int port);

// "http://127.0.0.1:<port>/?token=<token>", the address that sets the cookie.
std::string tokenised_url(int port, std::string_view token);

}  // namespace tessaro
