/*
 * Runs one blocking HTTP exchange per call on a fresh easy handle and returns the outcome as a
 * TransportReply. Perform applies the defaults before the URL, because SetRequestUrl then narrows
 * the redirect protocols they allow. During the transfer curl calls back into WriteReply, which
 * gathers the body up to the request's limit, and StopWhenNotRunning, which polls the caller's
 * running flag. A handle stays in handles_ from its creation until Release.
 */
#include "Launcher/engine/transfer/curl_transport.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <exception>

namespace ktn {

namespace {

struct ReplySink {
  TransportReply* reply = nullptr;
  size_t limit = 0;
  const std::atomic<bool>* running = nullptr;
};

// Returning 0 for a non-empty piece makes curl end with CURLE_WRITE_ERROR; cutOff tells the size
// limit from the other causes. With a limit of 65536 and 60000 bytes held, a piece of 6000 is
// refused whole and the body stays at 60000.
size_t WriteReply(char* data, size_t size, size_t count, void* userData) {
  auto* sink = static_cast<ReplySink*>(userData);
  if (!sink || !*sink->running) return 0;
  const size_t n = size * count;
  if (sink->reply->body.size() + n > sink->limit) {
    sink->reply->cutOff = true;
    return 0;
  }
  // An exception must not unwind through curl's C frames, so a failed allocation becomes a write
  // error.
  try {
    sink->reply->body.append(data, n);
  } catch (const std::exception&) {
    return 0;
  }
  return n;
}

// An exchange ends within about a second once the engine stops.
int StopWhenNotRunning(void* running, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Non-zero ends the transfer with CURLE_ABORTED_BY_CALLBACK, which DownloadManager::Try does not
  // count against the host.
  return *static_cast<const std::atomic<bool>*>(running) ? 0 : 1;
}

}  // namespace

void ApplyTransportDefaults(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  const char* bundle = std::getenv("CURL_CA_BUNDLE");
  if (bundle && *bundle) curl_easy_setopt(handle, CURLOPT_CAINFO, bundle);
}

void SetRequestUrl(CURL* handle, const std::string& url) {
  const bool secure = strncasecmp(url.c_str(), "https://", 8) == 0;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
}

CurlTransport::~CurlTransport() {
  Shutdown();
}

void CurlTransport::Shutdown() {
  while (!handles_.empty()) Release(handles_.back());
}

void CurlTransport::Release(CURL* handle) {
  auto it = std::find(handles_.begin(), handles_.end(), handle);
  // An unlisted handle is ignored, so none is cleaned up twice.
  if (it == handles_.end()) return;
  handles_.erase(it);
  curl_easy_cleanup(handle);
}

TransportReply CurlTransport::Perform(const TransportRequest& request,
                                      const std::atomic<bool>& running) {
  TransportReply reply;
  CURL* handle = curl_easy_init();
  if (!handle) return reply;
  reply.started = true;
  handles_.push_back(handle);
  ReplySink sink{&reply, request.maxBytes, &running};
  curl_slist* headers = nullptr;
  ApplyTransportDefaults(handle);
  if (request.kind == RequestKind::Report) {
    headers = curl_slist_append(nullptr, "Content-Type:application/json; charset=UTF-8");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  }
  SetRequestUrl(handle, request.url);
  if (request.kind == RequestKind::Document) {
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, 120L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, 20L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  }
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, request.timeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, StopWhenNotRunning);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &running);
  // Without this curl never calls the progress function, and a stop would go unnoticed while no
  // data arrives.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  if (request.post) {
    // The size must come before COPYPOSTFIELDS, which copies that many bytes; otherwise curl would
    // stop at the first zero byte.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
  }
  if (!request.range.empty()) curl_easy_setopt(handle, CURLOPT_RANGE, request.range.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteReply);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  reply.result = curl_easy_perform(handle);
  // Stays 0 when no response arrived.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
  Release(handle);
  // Curl does not copy the header list, so it is freed only after the transfer; null is fine here.
  curl_slist_free_all(headers);
  return reply;
}

}  // namespace ktn
