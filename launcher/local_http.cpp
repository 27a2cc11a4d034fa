/*
 * Carries out one blocking request per call on a libcurl handle of its own and returns either the
 * status and body or a failure text. Handle, headers and error buffer are local to the call, so
 * concurrent callers share only the one-time library setup.
 */
#include "launcher/local_http.h"

#include <curl/curl.h>

#include <mutex>

#include "common/access_token.h"

namespace tessaro::launcher {

namespace {

void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl calls this once per piece of the body; returning any other count than it passed would
// abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

LocalAnswer local_request(const std::string& url, const std::string& token,
                          const std::optional<std::string>& json_body, long timeout_ms) {
  curl_init_once();
  LocalAnswer answer;
  CURL* curl = curl_easy_init();
  if (!curl) {
    answer.failure = "curl_easy_init failed";
    return answer;
  }
  char error[CURL_ERROR_SIZE] = "";
  curl_slist* headers = nullptr;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  // Keeps libcurl from using signals for its timeouts, which is unfit for a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  // The server is on the loopback address: a proxy from the environment must not see it.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  headers = curl_slist_append(headers, (std::string(kTokenHeader) + ": " + token).c_str());
  if (json_body) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // libcurl keeps this pointer without copying, so the body must outlive the transfer; setting
    // it also makes the request a POST.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json_body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  // An HTTP error such as 404 is no failure here: callers must check the status.
  if (code != CURLE_OK) answer.failure = std::string(*error ? error : curl_easy_strerror(code));
  return answer;
}

}  // namespace tessaro::launcher
