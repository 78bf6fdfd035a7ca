/*
 * Keeps the host lists and the times of failures, from which Order moves lately failed hosts to
 * the back without dropping any.
 */
#include "Launcher/engine/transfer/host_policy.h"

#include <algorithm>

#include "Platform/base/clock.h"

namespace ktn {

void HostPolicy::Configure(const std::vector<std::string>& gateHosts,
                           const std::vector<std::string>& fixedContentHosts,
                           int64_t failureMemoryMs) {
  gateHosts_ = gateHosts;
  fixedContentHosts_ = fixedContentHosts;
  contentHosts_.clear();
  transferHosts_.clear();
  failureMemoryMs_ = failureMemoryMs;
  failures_.clear();
}

std::vector<std::string> HostPolicy::Order(const std::vector<std::string>& hosts) {
  const int64_t now = platform::MonotonicMicros() / 1000;
  // With 60000 ms, a failure noted at 5000 counts through 64999 and is forgotten at 65000.
  std::erase_if(failures_,
                [this, now](const auto& entry) { return now - entry.second >= failureMemoryMs_; });
  std::vector<std::string> order = hosts;
  // With b failed, {a, b, c} becomes {a, c, b}; when all have failed the order stays as given.
  std::stable_partition(order.begin(), order.end(),
                        [this](const std::string& host) { return !failures_.count(host); });
  return order;
}

// An outcome that is neither, such as a 404 reply, leaves an earlier failure remembered.
void HostPolicy::NoteOutcome(const std::string& host, bool failed, bool answered) {
  if (failed) {
    failures_[host] = platform::MonotonicMicros() / 1000;
  } else if (answered) {
    failures_.erase(host);
  }
}

}  // namespace ktn
