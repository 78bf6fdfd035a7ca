// A transport that serves the blocking requests from memory: per URL (without its query) a
// body with a status, a failure without a reply (a refused connection, say), or a silence
// (a host that takes the connection and never answers, which ends as a time-out at once).
// A URL it was not told of answers 404. Each exchange is logged. MemoryFileTransfers fetch
// files from the same store.
#pragma once

#include <curl/curl.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Launcher/engine/transfer/transport.h"

namespace testing_support {

struct MemoryExchange {
  std::string url;  // as asked, with its query
  bool post = false;
  std::string body;
  std::string range;
};

class MemoryTransport : public ktn::Transport {
 public:
  void Serve(const std::string& url, const std::string& body, long status = 200);
  void Fail(const std::string& url, CURLcode failure = CURLE_COULDNT_CONNECT);
  void Silence(const std::string& url);
  void Forget(const std::string& url);
  // Every URL under base that it was not told of fails so (a host that refuses connections).
  void FailHost(const std::string& base, CURLcode failure = CURLE_COULDNT_CONNECT);

  // The exchanges so far; with a url, only those asked of it (its query left out).
  std::vector<MemoryExchange> Exchanges(const std::string& url = "") const;
  void ClearExchanges();

  ktn::TransportReply Perform(const ktn::TransportRequest& request,
                              const std::atomic<bool>& running) override;
  // The reply Perform gives, without logging an exchange.
  ktn::TransportReply Reply(const ktn::TransportRequest& request,
                            const std::atomic<bool>& running) const;

 private:
  struct Answer {
    long status = 200;
    std::string body;
    CURLcode failure = CURLE_OK;
    bool silent = false;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, CURLcode> failingHosts_;
  std::vector<MemoryExchange> exchanges_;
};

}  // namespace testing_support
