#pragma once

// Whether the machine runs on its battery, and how full that is.

#include <optional>
#include <string>
#include <vector>

namespace quenara::platform::os {

struct PowerStatus {
  std::optional<bool> on_battery;      // nothing when unknown
  std::optional<int> battery_percent;  // 0 to 100; nothing when unknown or without a battery
};

// One entry of /sys/class/power_supply/: its type file ("Mains", "Battery",
// "USB", ...), and its online and capacity files where it has them.
struct PowerSupply {
  std::string type;
  std::optional<bool> online;
  std::optional<int> capacity;
};

// The status the supplies add up to: without a battery the machine is not
// on battery; with one, it is when it has a mains (or USB) supply and none of
// those is online, and unknown when it has none to ask. The percentage is
// the mean of the batteries' capacities.
PowerStatus PowerFromSupplies(const std::vector<PowerSupply>& supplies);

// Windows: GetSystemPowerStatus; Linux: /sys/class/power_supply/*. Blocking
// (it reads files): on the blocking pool.
PowerStatus ReadPowerStatus();

}  // namespace quenara::platform::os
