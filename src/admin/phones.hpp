#pragma once

// The phones that reach this PC: the distinct client addresses other than
// loopback seen in the last ten minutes, and when the first of them came
// since the start. In memory only; a restart begins anew.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quenara::admin {

class Phones {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kWindow{10};

  struct Snapshot {
    std::size_t last_ten_minutes = 0;
    std::optional<std::chrono::system_clock::time_point> first_seen_at;
  };

  // Notes a request from `remote` ("ip:port", "[ipv6]:port" or a bare
  // address). Loopback addresses (127/8, ::1, and those mapped into IPv6)
  // and texts that are no address are not counted.
  void Seen(std::string_view remote, Clock::time_point now = Clock::now(),
            std::chrono::system_clock::time_point wall = std::chrono::system_clock::now());

  Snapshot Read(Clock::time_point now = Clock::now()) const;

  // The address of a remote text, or nothing for loopback and for texts that
  // are no address. Internal; declared for tests.
  static std::optional<std::string> PhoneAddress(std::string_view remote);

 private:
  // Drops what is older than the window. REQUIRES: mu_ is held.
  void prune(Clock::time_point now);

  mutable std::mutex mu_;
  std::unordered_map<std::string, Clock::time_point> last_seen_;
  std::optional<std::chrono::system_clock::time_point> first_seen_at_;
  Clock::time_point next_prune_{};
};

}  // namespace quenara::admin
