// The telemetry reports: the two endpoints, the reports waiting per endpoint, and the send.
//
// Threads: the transfers' thread only.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <string>

namespace ktn {

class Transport;

class ReportQueue {
 public:
  ReportQueue(Transport& transport, const std::atomic<bool>& running)
      : transport_(&transport), running_(running) {}
  void SetTransport(Transport& transport) { transport_ = &transport; }

  // The endpoints; an empty one is not sent to. The last reply is forgotten.
  void Configure(const std::string& trackingUrl, const std::string& callbackUrl);
  const std::string& TrackingUrl() const { return trackingUrl_; }
  const std::string& CallbackUrl() const { return callbackUrl_; }

  // Sends now or queues for url.
  void Report(const std::string& body, const std::string& url, bool now);
  // Sends one queued report.
  void Flush();
  // Sends at once: the callback endpoint takes the body as its query, the others as a POST.
  void Post(const std::string& body, const std::string& url);
  void Clear() { queues_.clear(); }

  bool Empty() const;
  const std::map<std::string, std::deque<std::string>>& Queues() const { return queues_; }
  // The body of the last reply.
  const std::string& LastResponse() const { return response_; }

 private:
  Transport* transport_;
  const std::atomic<bool>& running_;
  std::string trackingUrl_;
  std::string callbackUrl_;
  std::string response_;
  std::map<std::string, std::deque<std::string>> queues_;
};

}  // namespace ktn
