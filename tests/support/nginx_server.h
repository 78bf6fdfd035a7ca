// Real HTTPS servers on loopback for integration tests and benchmarks: one nginx process
// with several servers on ephemeral ports, all under a certificate authority made with
// openssl once per program (trusted through CURL_CA_BUNDLE, which the fixture sets for the
// process and its children). Each server logs its requests to a file of its own.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testing_support {

struct NginxHostOptions {
  std::string name;  // also the access log's name
  // Folder served, made when the host is added; empty serves the fixture's release folder.
  std::string root;
  // Directives inside the server block ("limit_rate 200k;", ...). "@SINK@" names a plain
  // server that answers every request, "@BASE:name@" the base URL of the host name.
  std::string extraConfig;
  // A certificate that no trusted authority signed: clients must refuse the host.
  bool untrustedCertificate = false;
  // Served over plain http instead of https.
  bool plainHttp = false;
};

// One line of a host's access log.
struct AccessEntry {
  std::string method;
  std::string uri;  // decoded path, without the query
  std::string args;
  int status = 0;
  std::string range;  // the Range request header, "" when absent
  long long bytesSent = 0;
  std::string body;  // the request body (POST), "" when none
};

class NginxServer {
 public:
  NginxServer();
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // Adds a server; call before Start.
  void AddHost(NginxHostOptions options);
  // A location block that answers with a fixed body (JSON by default).
  static std::string StaticReply(const std::string& path, const std::string& body, int status = 200,
                                 const std::string& type = "application/json");
  // Writes the configuration and starts nginx; false (with the error log) on failure.
  bool Start(std::string* error = nullptr);
  void Stop();

  // "https://localhost:PORT/" (or "http://" for a plain host) of a host added before.
  std::string BaseUrl(const std::string& name) const;
  int Port(const std::string& name) const;
  // The requests logged so far, once the log has stopped growing for a moment.
  std::vector<AccessEntry> AccessLog(const std::string& name) const;
  // How many of those asked the host for uri.
  int Requests(const std::string& name, const std::string& uri) const;
  void ClearAccessLogs();

  // The folder every host without a root of its own serves.
  const std::string& ReleaseFolder() const { return release_; }

  // A loopback port on which nothing listens (bound once, then closed).
  static int FreePort();
  // count such ports, all different: each stays bound until the last one is taken, since
  // a port just closed may come back from the next bind.
  static std::vector<int> FreePorts(size_t count);
  // A base URL that refuses connections.
  static std::string RefusedUrl();
  // The test authority's certificate file (made on first use).
  static const std::string& CaBundlePath();

 private:
  struct Host {
    NginxHostOptions options;
    int port = 0;
  };
  std::string WriteConfig(int sinkPort);

  TempDir dir_;
  std::string release_;
  std::vector<Host> hosts_;
  pid_t pid_ = -1;
};

// A small HTTPS server (python) that plays what nginx cannot: for files of root, the first
// request of each path sends the headers and dropAfter bytes of the range asked for, then
// drops the connection; later requests are served whole. Every request's Range header is
// appended to a log, one per line as "PATH RANGE".
class DroppingServer {
 public:
  DroppingServer(const std::string& root, long long dropAfter);
  ~DroppingServer();
  bool Start();
  void Stop();
  std::string BaseUrl() const;
  std::vector<std::string> RequestLog() const;

 private:
  std::string root_;
  long long dropAfter_;
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace testing_support
