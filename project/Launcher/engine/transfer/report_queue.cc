#include "Launcher/engine/transfer/report_queue.h"

#include "Launcher/engine/transfer/transport.h"

namespace ktn {

namespace {

constexpr size_t kMaxReportReplyBytes = 64u << 10;

}  // namespace

void ReportQueue::Configure(const std::string& trackingUrl, const std::string& callbackUrl) {
  trackingUrl_ = trackingUrl;
  callbackUrl_ = callbackUrl;
  response_.clear();
}

void ReportQueue::Report(const std::string& body, const std::string& url, bool now) {
  // No endpoint configured: telemetry is not sent at all.
  if (url.empty()) return;
  if (now) {
    Post(body, url);
    return;
  }
  queues_[url].push_back(body);
}

void ReportQueue::Flush() {
  for (auto& [url, bodies] : queues_) {
    if (bodies.empty()) continue;
    const std::string body = std::move(bodies.front());
    bodies.pop_front();
    const std::string target = url;
    Post(body, target);
    return;
  }
}

void ReportQueue::Post(const std::string& body, const std::string& url) {
  if (url.empty() || !running_) return;
  TransportRequest request;
  request.kind = RequestKind::Report;
  const bool isCallback = url == callbackUrl_;
  request.url = isCallback ? url + "?" + body : url;
  request.post = !isCallback;
  if (request.post) request.body = body;
  request.connectTimeoutMs = 6000;
  request.timeoutSeconds = 6;
  request.maxBytes = kMaxReportReplyBytes;
  TransportReply reply = transport_->Perform(request, running_);
  if (reply.started) response_ = std::move(reply.body);
}

bool ReportQueue::Empty() const {
  for (const auto& [url, bodies] : queues_) {
    if (!bodies.empty()) return false;
  }
  return true;
}

}  // namespace ktn
