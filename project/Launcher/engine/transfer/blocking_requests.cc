// Requests that block the worker thread until they end: the existence probe, a fetch of an
// absolute URL and documents fetched into memory with host failover, all over the transport.
#include <exception>
#include <string>

#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/engine/transfer/url_join.h"

namespace ktn {

namespace {

// Replies are small; a larger reply is refused, not held.
constexpr size_t kMaxReplyBytes = 64u << 20;
// The probe asks for one byte; a server that sends more is cut off here.
constexpr size_t kMaxProbeBytes = 64u << 10;

// The request as the callers name it in their error texts: the path, followed by the body
// when there is one (a bare path must not end in a "/" that was never part of it).
std::string RequestText(const std::string& path, const std::string& body) {
  return body.empty() ? path : JoinRequestText(path, body);
}

// A transport error gives libcurl's text; a completed transfer with an unwanted status gives just
// the number, such as "503".
std::string FailureText(CURLcode result, long status) {
  return result != CURLE_OK ? curl_easy_strerror(result) : std::to_string(status);
}

}  // namespace

TransportReply DownloadManager::Try(const std::string& host, const std::string& url,
                                    const std::string& body, size_t maxBytes,
                                    const std::string& range) {
  TransportRequest request;
  request.url = url;
  request.post = !body.empty();
  request.body = body;
  request.range = range;
  request.connectTimeoutMs = static_cast<long>(connectTimeoutMs_);
  request.timeoutSeconds = 60;
  request.maxBytes = maxBytes;
  TransportReply reply = transport_->Perform(request, running_);
  if (!reply.started) return reply;
  CURLcode result = reply.result;
  // The probe's reply body is of no use: one cut off is an answer all the same.
  if (result == CURLE_WRITE_ERROR && reply.cutOff && !range.empty()) result = CURLE_OK;
  // A try ended by the engine's stop says nothing about the host.
  if (result != CURLE_ABORTED_BY_CALLBACK) {
    hosts_.NoteOutcome(host, reply.status == 0 && result != CURLE_OK,
                       result == CURLE_OK && (reply.status == 200 || reply.status == 206));
  }
  reply.result = result;
  return reply;
}

bool DownloadManager::Probe(HostGroup group, const std::string& path, const std::string& body,
                            ProbeDoneCallback callback, int userId) {
  const std::vector<std::string>& named = hosts_.Group(group);
  if (named.empty()) return false;
  const std::string request = RequestText(path, body);
  int code = DownloadResult::StartFailed;
  bool exists = false;
  std::string message;
  const std::vector<std::string> hosts = hosts_.Order(named);
  for (size_t host = 0; host < hosts.size() && running_; ++host) {
    bool done = false;
    for (int attempt = 0; attempt < triesPerHost_ && running_; ++attempt) {
      const TransportReply reply =
          Try(hosts[host], JoinUrl(hosts[host], path), body, kMaxProbeBytes, "0-0");
      if (!reply.started) {
        message = "curl_easy_init failed";
        continue;
      }
      if (reply.result == CURLE_OK && (reply.status == 200 || reply.status == 206)) {
        code = DownloadResult::Ok;
        exists = true;
        message.clear();
        done = true;
        break;
      }
      if (reply.result == CURLE_REMOTE_FILE_NOT_FOUND ||
          (reply.result == CURLE_OK && reply.status == 404)) {
        code = DownloadResult::Ok;
        exists = false;
        message.clear();
        done = true;
        break;
      }
      code = DownloadResult::StartFailed;
      message = curl_easy_strerror(reply.result);
    }
    if (done) break;
  }
  if (running_ && callback) callback(userId, code, request, exists, message);
  return true;
}

bool DownloadManager::FetchUrl(const std::string& url, const std::string& body,
                               RequestDoneCallback callback, int userId) {
  const std::string request = RequestText(url, body);
  int code = DownloadResult::StartFailed;
  std::string message;
  TransportReply reply;
  try {
    TransportRequest exchange;
    exchange.url = url;
    exchange.post = !body.empty();
    exchange.body = body;
    exchange.connectTimeoutMs = 5000;
    exchange.timeoutSeconds = 8;
    exchange.maxBytes = kMaxReplyBytes;
    reply = transport_->Perform(exchange, running_);
    if (!reply.started) {
      message = "curl_easy_init failed";
    } else if (reply.result == CURLE_OK && reply.status == 200) {
      code = DownloadResult::Ok;
    } else {
      message = FailureText(reply.result, reply.status);
    }
  } catch (const std::exception& e) {
    message = e.what();
  }
  if (running_ && callback) {
    callback(userId, code, request, reply.body.empty() ? nullptr : reply.body.data(),
             static_cast<int>(reply.body.size()), message);
  }
  return true;
}

bool DownloadManager::Request(HostGroup group, const std::string& path, const std::string& body,
                              RequestDoneCallback callback, int userId, size_t maxBytes) {
  return RequestOver(hosts_.Group(group), path, body, std::move(callback), userId, maxBytes);
}

bool DownloadManager::RequestFromNamedContent(const std::vector<std::string>& named,
                                              const std::string& path, RequestDoneCallback callback,
                                              int userId, size_t maxBytes) {
  return RequestOver(hosts_.ContentHostsFor(named), path, "", std::move(callback), userId,
                     maxBytes);
}

bool DownloadManager::RequestOver(const std::vector<std::string>& named, const std::string& path,
                                  const std::string& body, RequestDoneCallback callback, int userId,
                                  size_t maxBytes) {
  const std::string request = RequestText(path, body);
  if (named.empty()) {
    if (callback) {
      callback(userId, DownloadResult::NoHost, request, nullptr, 0, "DownloadMemory URL is empty");
    }
    return false;
  }
  int code = DownloadResult::StartFailed;
  std::string message;
  std::string bytes;
  const std::vector<std::string> hosts = hosts_.Order(named);
  bool done = false;
  for (size_t host = 0; host < hosts.size() && running_ && !done; ++host) {
    for (int attempt = 0; attempt < triesPerHost_ && running_; ++attempt) {
      bytes.clear();
      try {
        // Gate requests carry their query in the path.
        TransportReply reply =
            Try(hosts[host], JoinUrlWithQuery(hosts[host], path), body, maxBytes, "");
        if (!reply.started) {
          message = "curl_easy_init failed";
          continue;
        }
        bytes = std::move(reply.body);
        if (reply.result == CURLE_OK && reply.status == 200) {
          // A 200 ends the request whatever the body holds.
          code = DownloadResult::Ok;
          message.clear();
          done = true;
          break;
        }
        code = DownloadResult::StartFailed;
        message = reply.cutOff ? "reply larger than " + std::to_string(maxBytes) + " bytes"
                               : FailureText(reply.result, reply.status);
        if (reply.cutOff) bytes.clear();
      } catch (const std::exception& e) {
        code = DownloadResult::StartFailed;
        message = e.what();
      }
    }
  }
  if (running_ && callback) {
    callback(userId, code, request, bytes.empty() ? nullptr : bytes.data(),
             static_cast<int>(bytes.size()), message);
  }
  return true;
}

}  // namespace ktn
