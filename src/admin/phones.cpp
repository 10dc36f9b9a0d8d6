/*
 * Turns a request's remote text into one canonical address and keeps the latest steady-clock time
 * for it under `mu_`, so that reading counts the distinct addresses still inside the window.
 */
#include "admin/phones.hpp"

#include <boost/asio/ip/address.hpp>

namespace quenara::admin {

std::optional<std::string> Phones::PhoneAddress(std::string_view remote) {
  std::string_view host = remote;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = host.substr(1, close - 1);
  } else if (host.find(':') == host.rfind(':') && host.find(':') != std::string_view::npos) {
    // Exactly one colon marks a port; a bare IPv6 address has at least two and stays whole.
    host = host.substr(0, host.find(':'));  // "ip:port"
  }
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_loopback() || address.is_unspecified()) return std::nullopt;
  return address.to_string();
}

void Phones::Seen(std::string_view remote, Clock::time_point now, std::chrono::system_clock::time_point wall) {
  auto address = PhoneAddress(remote);
  if (!address) return;
  std::lock_guard lock(mu_);
  // Set once and untouched by pruning, so it outlives the entry it came from.
  if (!first_seen_at_) first_seen_at_ = wall;
  last_seen_[std::move(*address)] = now;
  // Old entries go now and then, so that the map stays as small as the
  // window's phones.
  if (now >= next_prune_) {
    prune(now);
    next_prune_ = now + std::chrono::minutes(1);
  }
}

Phones::Snapshot Phones::Read(Clock::time_point now) const {
  std::lock_guard lock(mu_);
  Snapshot out;
  out.first_seen_at = first_seen_at_;
  for (const auto& [address, at] : last_seen_) {
    // Pruning runs only from Seen, so expired entries may still be here; one exactly ten minutes
    // old counts.
    if (now - at <= kWindow) ++out.last_ten_minutes;
  }
  return out;
}

void Phones::prune(Clock::time_point now) {
  std::erase_if(last_seen_, [now](const auto& entry) { return now - entry.second > kWindow; });
}

}  // namespace quenara::admin
