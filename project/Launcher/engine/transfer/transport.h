// The blocking HTTP exchanges of the transfers (gate replies, maps, probes, telemetry) go
// through this interface: libcurl's easy interface in the product (CurlTransport), a
// stand-in that serves from memory in tests. The ranged file transfers run on libcurl's
// multi interface of their own (RangedTransfers).
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace ktn {

enum class RequestKind {
  // A document or a probe: redirects followed, TCP keep-alive.
  Document,
  // A telemetry report: JSON content type, no redirects.
  Report,
};

struct TransportRequest {
  RequestKind kind = RequestKind::Document;
  std::string url;
  // Sent as a POST when post is set.
  bool post = false;
  std::string body;
  // The byte range asked for ("0-0"); empty asks for the whole.
  std::string range;
  long connectTimeoutMs = 10000;
  long timeoutSeconds = 60;
  // A longer reply body is cut off there, ending the exchange with CURLE_WRITE_ERROR.
  size_t maxBytes = 0;
};

struct TransportReply {
  // False when no exchange could be set up at all.
  bool started = false;
  CURLcode result = CURLE_OK;
  // The HTTP status, 0 when no reply came.
  long status = 0;
  std::string body;
  bool cutOff = false;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Runs one exchange to its end. running is read while it runs: once it is cleared the
  // exchange ends within about a second with CURLE_ABORTED_BY_CALLBACK (or a write error).
  virtual TransportReply Perform(const TransportRequest& request,
                                 const std::atomic<bool>& running) = 0;
  // Ends what the engine's stop leaves behind.
  virtual void Shutdown() {}
};

}  // namespace ktn
