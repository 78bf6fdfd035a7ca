// Which hosts the requests and the file transfers go to: the gate hosts, the content hosts
// (those a gate reply named, unless the settings fix them), the hosts that new parts of the
// file transfers take, and the hosts that failed lately.
//
// Threads: the transfers' thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ktn {

enum class HostGroup : int { Gate = 0, Content = 1 };

class HostPolicy {
 public:
  // The settings: the gate hosts, the content hosts that replace any a gate names (none:
  // the gate decides) and how long a failure is remembered. The content and transfer hosts
  // start empty and the failures are forgotten.
  void Configure(const std::vector<std::string>& gateHosts,
                 const std::vector<std::string>& fixedContentHosts, int64_t failureMemoryMs);
  void SetGateHosts(const std::vector<std::string>& hosts) { gateHosts_ = hosts; }
  // Takes the content hosts a gate reply named.
  void SetContentHosts(const std::vector<std::string>& named) {
    contentHosts_ = ContentHostsFor(named);
  }
  // The content hosts that named would make, without taking them.
  std::vector<std::string> ContentHostsFor(const std::vector<std::string>& named) const {
    return fixedContentHosts_.empty() ? named : fixedContentHosts_;
  }
  const std::vector<std::string>& GateHosts() const { return gateHosts_; }
  const std::vector<std::string>& ContentHosts() const { return contentHosts_; }
  const std::vector<std::string>& Group(HostGroup group) const {
    return group == HostGroup::Gate ? gateHosts_ : contentHosts_;
  }

  // The hosts that parts of file transfers take when they first start; a part keeps the
  // order it started with for all its tries.
  void SetTransferHosts(const std::vector<std::string>& hosts) { transferHosts_ = hosts; }
  const std::vector<std::string>& TransferHosts() const { return transferHosts_; }

  // hosts with those that failed within the failure memory behind the others; each group
  // keeps its order.
  std::vector<std::string> Order(const std::vector<std::string>& hosts);
  // Remembers a host as failed (nothing came back from it), or forgets its failure once it
  // answered.
  void NoteOutcome(const std::string& host, bool failed, bool answered);

 private:
  std::vector<std::string> gateHosts_;
  std::vector<std::string> fixedContentHosts_;
  std::vector<std::string> contentHosts_;
  std::vector<std::string> transferHosts_;
  int64_t failureMemoryMs_ = 60000;
  // When each host last failed to connect or to answer (ms of the monotonic clock).
  std::map<std::string, int64_t> failures_;
};

}  // namespace ktn
