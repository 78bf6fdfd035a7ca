// Requests that block the worker thread until they end: the existence probe, a fetch of an
// absolute URL, documents fetched into memory with host failover, and telemetry sends.
#include <exception>
#include <string>

#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/engine/transfer/url_join.h"

namespace ktn {

namespace {

// Replies are small; a larger reply is refused, not held.
constexpr size_t kMaxReplyBytes = 64u << 20;
constexpr size_t kMaxReportReplyBytes = 64u << 10;
// The probe asks for one byte; a server that sends more is cut off here.
constexpr size_t kMaxProbeBytes = 64u << 10;

struct ReplyBuffer {
  std::string bytes;
  size_t limit = kMaxReplyBytes;
  bool cutOff = false;
};

struct ProbeSink {
  size_t received = 0;
  bool cutOff = false;
};

// A blocking try ends within about a second once the engine stops.
int StopWhenNotRunning(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return GetDownloadManager().running ? 0 : 1;
}

size_t DiscardProbeBody(char*, size_t size, size_t count, void* userData) {
  auto* sink = static_cast<ProbeSink*>(userData);
  const size_t n = size * count;
  if (sink->received + n > kMaxProbeBytes) {
    sink->cutOff = true;
    return 0;
  }
  sink->received += n;
  return n;
}

void SetupBlockingTry(CURL* handle, const std::string& url, const std::string& body, long connectMs,
                      long totalTimeout) {
  ApplyTransportDefaults(handle);
  SetRequestUrl(handle, url);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "libcurl-agent/1.0");
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, 120L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, 20L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, totalTimeout);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, StopWhenNotRunning);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  if (!body.empty()) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }
}

// The request as the callers name it in their error texts: the path, followed by the body
// when there is one (a bare path must not end in a "/" that was never part of it).
std::string RequestText(const std::string& path, const std::string& body) {
  return body.empty() ? path : JoinRequestText(path, body);
}

std::string FailureText(CURLcode result, long status) {
  return result != CURLE_OK ? curl_easy_strerror(result) : std::to_string(status);
}

}  // namespace

void DownloadManager::NoteBlockingOutcome(const std::string& host, CURLcode result, long status) {
  // A try ended by the engine's stop says nothing about the host.
  if (result == CURLE_ABORTED_BY_CALLBACK) return;
  NoteHostOutcome(host, status == 0 && result != CURLE_OK,
                  result == CURLE_OK && (status == 200 || status == 206));
}

DownloadManager::BlockingTry DownloadManager::PerformBlockingTry(const std::string& url,
                                                                 const std::string& body,
                                                                 long connectMs, long totalTimeout,
                                                                 curl_write_callback write,
                                                                 void* sink, const char* range) {
  BlockingTry outcome;
  CURL* handle = curl_easy_init();
  if (!handle) return outcome;
  outcome.started = true;
  // Listed while it runs, so that a shut-down on the way releases it.
  syncHandles.emplace_back(handle, curl_easy_cleanup);
  SetupBlockingTry(handle, url, body, connectMs, totalTimeout);
  if (range) curl_easy_setopt(handle, CURLOPT_RANGE, range);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, sink);
  outcome.result = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.status);
  ReleaseSyncHandle(handle);
  return outcome;
}

size_t WriteMemoryCallback(char* data, size_t size, size_t count, void* userData) {
  auto* buffer = static_cast<ReplyBuffer*>(userData);
  if (!GetDownloadManager().running || !buffer) return 0;
  const size_t n = size * count;
  if (buffer->bytes.size() + n > buffer->limit) {
    buffer->cutOff = true;
    return 0;
  }
  try {
    buffer->bytes.append(data, n);
  } catch (const std::exception&) {
    return 0;
  }
  return n;
}

bool DownloadManager::ProbeRange(const std::string& path, const std::string& body,
                                 ProbeDoneCallback callback, int userId) {
  if (activeHosts.empty()) return false;
  const std::string request = RequestText(path, body);
  int code = DownloadResult::StartFailed;
  bool exists = false;
  std::string message;
  const std::vector<std::string> hosts = HostOrderForNewPart();
  for (size_t host = 0; host < hosts.size() && running; ++host) {
    bool done = false;
    for (int attempt = 0; attempt < triesPerHost && running; ++attempt) {
      // The reply body (one byte or an error page) is of no use; it must not reach stdout.
      ProbeSink sink;
      const BlockingTry attempted =
          PerformBlockingTry(JoinUrl(hosts[host], path), body, static_cast<long>(connectTimeoutMs),
                             60L, DiscardProbeBody, &sink, "0-0");
      if (!attempted.started) {
        message = "curl_easy_init failed";
        continue;
      }
      CURLcode result = attempted.result;
      const long status = attempted.status;
      if (result == CURLE_WRITE_ERROR && sink.cutOff) result = CURLE_OK;
      NoteBlockingOutcome(hosts[host], result, status);
      if (result == CURLE_OK && (status == 200 || status == 206)) {
        code = DownloadResult::Ok;
        exists = true;
        message.clear();
        done = true;
        break;
      }
      if (result == CURLE_REMOTE_FILE_NOT_FOUND || (result == CURLE_OK && status == 404)) {
        code = DownloadResult::Ok;
        exists = false;
        message.clear();
        done = true;
        break;
      }
      code = DownloadResult::StartFailed;
      message = curl_easy_strerror(result);
    }
    if (done) break;
  }
  if (running && callback) callback(userId, code, request, exists, message);
  return true;
}

bool DownloadManager::FetchUrl(const std::string& url, const std::string& body,
                               RequestDoneCallback callback, int userId) {
  const std::string request = RequestText(url, body);
  int code = DownloadResult::StartFailed;
  std::string message;
  ReplyBuffer buffer;
  try {
    const BlockingTry attempted =
        PerformBlockingTry(url, body, 5000L, 8L, WriteMemoryCallback, &buffer, nullptr);
    if (!attempted.started) {
      message = "curl_easy_init failed";
    } else if (attempted.result == CURLE_OK && attempted.status == 200) {
      code = DownloadResult::Ok;
    } else {
      message = FailureText(attempted.result, attempted.status);
    }
  } catch (const std::exception& e) {
    message = e.what();
  }
  if (running && callback) {
    callback(userId, code, request, buffer.bytes.empty() ? nullptr : buffer.bytes.data(),
             static_cast<int>(buffer.bytes.size()), message);
  }
  return true;
}

bool DownloadManager::DownloadMemory(const std::string& path, const std::string& body,
                                     RequestDoneCallback callback, int userId, size_t maxBytes) {
  const std::string request = RequestText(path, body);
  if (activeHosts.empty()) {
    if (callback) {
      callback(userId, DownloadResult::NoHost, request, nullptr, 0, "DownloadMemory URL is empty");
    }
    return false;
  }
  int code = DownloadResult::StartFailed;
  std::string message;
  ReplyBuffer buffer;
  buffer.limit = maxBytes;
  const std::vector<std::string> hosts = HostOrderForNewPart();
  bool done = false;
  for (size_t host = 0; host < hosts.size() && running && !done; ++host) {
    for (int attempt = 0; attempt < triesPerHost && running; ++attempt) {
      buffer.bytes.clear();
      buffer.cutOff = false;
      try {
        // Gate requests carry their query in the path.
        const BlockingTry attempted = PerformBlockingTry(JoinUrlWithQuery(hosts[host], path), body,
                                                         static_cast<long>(connectTimeoutMs), 60L,
                                                         WriteMemoryCallback, &buffer, nullptr);
        if (!attempted.started) {
          message = "curl_easy_init failed";
          continue;
        }
        NoteBlockingOutcome(hosts[host], attempted.result, attempted.status);
        if (attempted.result == CURLE_OK && attempted.status == 200) {
          // A 200 ends the request whatever the body holds.
          code = DownloadResult::Ok;
          message.clear();
          done = true;
          break;
        }
        code = DownloadResult::StartFailed;
        message = buffer.cutOff ? "reply larger than " + std::to_string(maxBytes) + " bytes"
                                : FailureText(attempted.result, attempted.status);
        if (buffer.cutOff) buffer.bytes.clear();
      } catch (const std::exception& e) {
        code = DownloadResult::StartFailed;
        message = e.what();
      }
    }
  }
  if (running && callback) {
    callback(userId, code, request, buffer.bytes.empty() ? nullptr : buffer.bytes.data(),
             static_cast<int>(buffer.bytes.size()), message);
  }
  return true;
}

void DownloadManager::Report(const std::string& body, const std::string& url, bool now) {
  // No endpoint configured: telemetry is not sent at all.
  if (url.empty()) return;
  if (now) {
    PostReport(body, url);
    return;
  }
  reportQueues[url].push_back(body);
}

void DownloadManager::FlushReports() {
  for (auto& [url, bodies] : reportQueues) {
    if (bodies.empty()) continue;
    const std::string body = std::move(bodies.front());
    bodies.pop_front();
    const std::string target = url;
    PostReport(body, target);
    return;
  }
}

void DownloadManager::PostReport(const std::string& body, const std::string& url) {
  if (url.empty() || !running) return;
  CURL* handle = curl_easy_init();
  if (!handle) return;
  syncHandles.emplace_back(handle, curl_easy_cleanup);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type:application/json; charset=UTF-8");
  ApplyTransportDefaults(handle);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  const bool isCallback = url == callbackUrl;
  const std::string target = isCallback ? url + "?" + body : url;
  SetRequestUrl(handle, target);
  if (!isCallback) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }
  ReplyBuffer reply;
  reply.limit = kMaxReportReplyBytes;
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteMemoryCallback);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 6L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 6L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, StopWhenNotRunning);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_perform(handle);
  reportResponse = std::move(reply.bytes);
  ReleaseSyncHandle(handle);
  curl_slist_free_all(headers);
}

}  // namespace ktn
