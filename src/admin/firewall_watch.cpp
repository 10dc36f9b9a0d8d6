/*
 * Checks periodically whether the firewall lets phones through and reports addresses whose state
 * has turned to blocked or unknown. StartFirewallWatch spawns WatchLoop, which runs Check on the
 * blocking pool; Check swaps in the new entries and compares them with the old, so a lasting state
 * is not reported again. One mutex serialises whole checks, while mu_ covers just the stored
 * results, so Entries does not wait for a running firewall query.
 */
#include "admin/firewall_watch.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/base/spawned.hpp"

namespace quenara::admin {

namespace net = boost::asio;
using platform::os::FirewallEntry;
using platform::os::Reachability;

FirewallWatch::FirewallWatch(std::unique_ptr<platform::os::FirewallServices> services, Options options,
                             Addresses addresses, Output out)
    : services_(std::move(services)),
      options_(std::move(options)),
      addresses_(std::move(addresses)),
      out_(std::move(out)) {}

std::string BlockedLine(const FirewallEntry& entry) {
  return "Windows Firewall blocks phones on " + entry.network.value_or("this network") + " (" +
         std::string(platform::os::CategoryName(entry.category)) +
         " network): run Allow-Phones.cmd in the program's folder, or set this network to Private.";
}

void FirewallWatch::Check() {
  std::lock_guard check_lock(check_mu_);
  const auto addresses = addresses_ ? addresses_() : std::vector<platform::os::RankedAddress>{};
  std::vector<FirewallEntry> now =
      platform::os::CheckFirewall(*services_, addresses, options_.program, options_.port);

  std::vector<FirewallEntry> before;
  bool first = false;
  {
    std::lock_guard lock(mu_);
    // `now` is copied, not moved, because the loop below still reads it.
    before = std::exchange(entries_, now);
    first = !std::exchange(checked_, true);
  }
  auto previous_state = [&before](const std::string& address) {
    for (const FirewallEntry& e : before) {
      if (e.address == address) return std::optional(e.state);
    }
    return std::optional<Reachability>();
  };
  // One line per network, however many of its addresses changed.
  std::set<std::pair<std::string, std::string>> told;
  bool unknown_told = false;
  for (const FirewallEntry& e : now) {
    // An address not seen before gives nullopt, which equals no state and so counts as a change.
    // If blocked it is reported at once; if unknown, only on the very first check.
    const auto was = previous_state(e.address);
    if (was == e.state) continue;
    if (e.state == Reachability::kBlocked) {
      const auto key = std::pair(e.network.value_or(""), std::string(platform::os::CategoryName(e.category)));
      if (told.insert(key).second && out_) out_(BlockedLine(e));
    } else if (e.state == Reachability::kUnknown && options_.windows_firewall && !unknown_told &&
               (first || was.has_value())) {
      unknown_told = true;
      if (out_) out_("Windows Firewall: cannot tell whether phones get through (state unknown).");
    }
  }
}

std::vector<FirewallEntry> FirewallWatch::Entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

namespace {

net::awaitable<void> WatchLoop(std::shared_ptr<FirewallWatch> watch, platform::blocking::Pool& pool,
                               net::any_io_executor ex, std::chrono::steady_clock::duration period) {
  // The first check comes one full period after the start, not immediately.
  auto next = std::chrono::steady_clock::now() + period;
  while (true) {
    net::steady_timer timer(ex, next);
    co_await timer.async_wait(net::use_awaitable);
    auto check = [watch] { watch->Check(); };
    co_await platform::blocking::Run(pool, std::move(check));
    next += period;
    const auto now = std::chrono::steady_clock::now();
    // Missed turns are dropped. With a 60 s period, a check started at 60 that ends at 210 would
    // be due again at 120; it runs once at 210 instead of catching up.
    if (next < now) next = now;
  }
}

}  // namespace

void StartFirewallWatch(std::shared_ptr<FirewallWatch> watch, platform::blocking::Pool& pool, net::any_io_executor ex,
                        std::chrono::steady_clock::duration period) {
  net::co_spawn(ex, WatchLoop(std::move(watch), pool, ex, period), ReportException("firewall watch"));
}

}  // namespace quenara::admin
