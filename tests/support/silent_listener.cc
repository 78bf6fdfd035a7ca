/*
 * Binds a loopback TCP socket to a port the kernel picks and starts the accept thread last, once
 * the port is known. Accepted sockets stay open and unread until the destructor closes them.
 */
#include "support/silent_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace testing_support {

SilentListener::SilentListener() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd_, 128) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::abort();
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { AcceptLoop(); });
}

SilentListener::~SilentListener() {
  stop_ = true;
  // Once joined, the accept thread can no longer use held_ or fd_.
  thread_.join();
  for (int fd : held_) close(fd);
  close(fd_);
}

std::string SilentListener::BaseUrl() const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/";
}

void SilentListener::AcceptLoop() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The 50 ms limit lets the loop see stop_ even when nobody connects.
    if (poll(&p, 1, 50) <= 0) continue;
    const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    held_.push_back(client);
    ++connections_;
  }
}

}  // namespace testing_support
