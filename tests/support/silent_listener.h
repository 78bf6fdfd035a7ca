// A loopback TCP listener that accepts connections and never reads or answers: a host that
// is up but dead. It counts the connections it took.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int Port() const { return port_; }
  // "https://127.0.0.1:PORT/": a TLS client waits there for a handshake that never comes.
  std::string BaseUrl() const;
  int Connections() const { return connections_; }

 private:
  void AcceptLoop();

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::vector<int> held_;  // accept thread only
  std::thread thread_;
};

}  // namespace testing_support
