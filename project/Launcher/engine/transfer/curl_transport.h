// The product's transport: each exchange on an easy handle of its own.
#pragma once

#include <curl/curl.h>

#include <vector>

#include "Launcher/engine/transfer/transport.h"

namespace ktn {

class CurlTransport : public Transport {
 public:
  CurlTransport() = default;
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  TransportReply Perform(const TransportRequest& request,
                         const std::atomic<bool>& running) override;
  // Releases the handles of exchanges still listed.
  void Shutdown() override;

 private:
  void Release(CURL* handle);
  // The handles of running exchanges, so that a stop on the way releases them.
  std::vector<CURL*> handles_;
};

// TLS verification on, http and https only (also for redirects), no signals, HTTP/1.1, and
// the trusted authorities of CURL_CA_BUNDLE when that is set (else the system's).
void ApplyTransportDefaults(CURL* handle);
// Sets the request URL; a request that begins over https follows redirects only to https.
void SetRequestUrl(CURL* handle, const std::string& url);

}  // namespace ktn
