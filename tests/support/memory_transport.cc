/*
 * Answers requests from maps filled beforehand, without opening a socket. Reply looks up the URL,
 * falls back to the failing hosts and then to a 404, and cuts out the range asked for; Perform
 * does the same after logging the exchange. One mutex guards the answers and the log, so a test
 * may change them while another thread is asking.
 */
#include "support/memory_transport.h"

#include <cstdio>

namespace testing_support {

namespace {

std::string WithoutQuery(const std::string& url) {
  return url.substr(0, url.find('?'));
}

}  // namespace

void MemoryTransport::Serve(const std::string& url, const std::string& body, long status) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Replaces an earlier answer for the URL. The key must carry no query, because Reply looks it up
  // with the query removed.
  answers_[url] = Answer{status, body, CURLE_OK, false};
}

void MemoryTransport::Fail(const std::string& url, CURLcode failure) {
  std::lock_guard<std::mutex> guard(mutex_);
  answers_[url] = Answer{0, "", failure, false};
}

void MemoryTransport::Silence(const std::string& url) {
  std::lock_guard<std::mutex> guard(mutex_);
  answers_[url] = Answer{0, "", CURLE_OPERATION_TIMEDOUT, true};
}

void MemoryTransport::Forget(const std::string& url) {
  std::lock_guard<std::mutex> guard(mutex_);
  answers_.erase(url);
}

void MemoryTransport::FailHost(const std::string& base, CURLcode failure) {
  std::lock_guard<std::mutex> guard(mutex_);
  failingHosts_[base] = failure;
}

std::vector<MemoryExchange> MemoryTransport::Exchanges(const std::string& url) const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (url.empty()) return exchanges_;
  std::vector<MemoryExchange> out;
  for (const MemoryExchange& e : exchanges_) {
    if (WithoutQuery(e.url) == url) out.push_back(e);
  }
  return out;
}

void MemoryTransport::ClearExchanges() {
  std::lock_guard<std::mutex> guard(mutex_);
  exchanges_.clear();
}

ktn::TransportReply MemoryTransport::Perform(const ktn::TransportRequest& request,
                                             const std::atomic<bool>& running) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    exchanges_.push_back(MemoryExchange{request.url, request.post, request.body, request.range});
  }
  return Reply(request, running);
}

ktn::TransportReply MemoryTransport::Reply(const ktn::TransportRequest& request,
                                           const std::atomic<bool>& running) const {
  ktn::TransportReply reply;
  reply.started = true;
  Answer answer;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const std::string url = WithoutQuery(request.url);
    auto it = answers_.find(url);
    // Copied, so that the rest runs without the lock. An answer set for the exact URL wins over a
    // failing host.
    answer = it != answers_.end() ? it->second : Answer{404, "not found", CURLE_OK, false};
    if (it == answers_.end()) {
      for (const auto& [base, failure] : failingHosts_) {
        if (url.compare(0, base.size(), base) == 0) answer = Answer{0, "", failure, false};
      }
    }
  }
  if (!running) {
    reply.result = CURLE_ABORTED_BY_CALLBACK;
    return reply;
  }
  if (answer.failure != CURLE_OK) {
    reply.result = answer.failure;
    return reply;
  }
  reply.status = answer.status;
  std::string body = answer.body;
  // A range of a served document comes as nginx sends it: 206 with those bytes, or 416 when
  // it starts past the end.
  long long first = 0, last = 0;
  // With a body of 10 bytes, "4-20" gives 206 with bytes 4 to 9, and "10-12" gives 416. A range
  // without a last byte, such as "5-", does not parse as two numbers and gets the whole body.
  if (answer.status == 200 && !request.range.empty() &&
      std::sscanf(request.range.c_str(), "%lld-%lld", &first, &last) == 2 && first >= 0 &&
      first <= last) {
    if (static_cast<size_t>(first) < body.size()) {
      reply.status = 206;
      body = body.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
    } else {
      reply.status = 416;
      body.clear();
    }
  }
  // Measured after the range is cut. A body of exactly maxBytes still passes; a longer one is
  // withheld entirely.
  if (body.size() > request.maxBytes) {
    reply.cutOff = true;
    reply.result = CURLE_WRITE_ERROR;
    return reply;
  }
  reply.body = std::move(body);
  return reply;
}

}  // namespace testing_support
