#pragma once

// Watches whether Windows Firewall lets phones in on each LAN address: a
// check at the start and every minute on the blocking pool, the last
// answer kept for the statistics, and a console line when the answer for a
// network turns to blocked.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "platform/blocking/pool.hpp"
#include "platform/os/addresses.hpp"
#include "platform/os/firewall.hpp"

namespace quenara::admin {

class FirewallWatch {
 public:
  struct Options {
    std::string program;  // this executable's full path
    std::uint16_t port = 0;  // the port phones use
    // Whether the system has a firewall to ask (Windows): only there does
    // an unknown answer deserve a line.
    bool windows_firewall = false;
  };
  using Addresses = std::function<std::vector<platform::os::RankedAddress>()>;
  using Output = std::function<void(const std::string&)>;

  FirewallWatch(std::unique_ptr<platform::os::FirewallServices> services, Options options, Addresses addresses,
                Output out);

  // One check: asks the services, keeps the answer, writes the lines of
  // what changed. Blocking: on the blocking pool (or at the start).
  void Check();

  // The answer of the last check, in the addresses' order.
  std::vector<platform::os::FirewallEntry> Entries() const;

 private:
  std::unique_ptr<platform::os::FirewallServices> services_;
  Options options_;
  Addresses addresses_;
  Output out_;
  std::mutex check_mu_;  // one check at a time
  mutable std::mutex mu_;
  std::vector<platform::os::FirewallEntry> entries_;
  bool checked_ = false;
};

// The line for a network on which the firewall keeps phones out.
std::string BlockedLine(const platform::os::FirewallEntry& entry);

// Runs watch->Check() on the pool every `period` from now, on `ex`.
void StartFirewallWatch(std::shared_ptr<FirewallWatch> watch, platform::blocking::Pool& pool,
                        boost::asio::any_io_executor ex, std::chrono::steady_clock::duration period);

}  // namespace quenara::admin
