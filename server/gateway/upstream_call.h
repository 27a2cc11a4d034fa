#pragma once
// How endpoints call the service: whatever goes wrong while talking to it is answered
// 502, the bare descriptions of the client functions included.
#include <utility>

#include "common/errors.h"

namespace tessaro::gateway {

// Gives what `call` gives. A failure becomes UpstreamError with the same message and
// `extra` as further answer members, keeping the code and the service's status of an
// UpstreamError (upstream_failed for anything else); ClientGone and the other ApiErrors
// pass unchanged.
template <class Call>
decltype(auto) upstream_call(Call&& call, const Json& extra = Json::object()) {
  try {
    return std::forward<Call>(call)();
  } catch (const ClientGone&) {
    throw;
  } catch (const UpstreamError& e) {
    throw UpstreamError(e.code, e.what(), extra, e.upstream_status);
  } catch (const ApiError&) {
    throw;
  } catch (const std::exception& e) {
    throw UpstreamError(ErrorCode::upstream_failed, e.what(), extra);
  }
}

}  // namespace tessaro::gateway
