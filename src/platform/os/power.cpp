/*
 * Reduces the system's power information to one status. On Windows a single system call supplies
 * it; elsewhere each folder under the power supply root becomes one record, and a separate step
 * without file access combines the records. Whatever cannot be read stays unset instead of being
 * guessed.
 */
#include "platform/os/power.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace quenara::platform::os {

PowerStatus PowerFromSupplies(const std::vector<PowerSupply>& supplies) {
  PowerStatus out;
  int batteries = 0;
  int capacity_sum = 0;
  int with_capacity = 0;
  int adapters = 0;
  bool any_online = false;
  for (const PowerSupply& s : supplies) {
    if (s.type == "Battery") {
      ++batteries;
      if (s.capacity) {
        capacity_sum += std::clamp(*s.capacity, 0, 100);
        ++with_capacity;
      }
    } else if (s.online) {
      ++adapters;
      any_online = any_online || *s.online;
    }
  }
  // Adding half the divisor rounds to nearest: 50 and 51 give (101 + 1) / 2 = 51.
  if (with_capacity > 0) out.battery_percent = (capacity_sum + with_capacity / 2) / with_capacity;
  if (batteries == 0) {
    out.on_battery = false;
  } else if (adapters > 0) {
    out.on_battery = !any_online;
  }
  return out;
}

#if defined(_WIN32)

PowerStatus ReadPowerStatus() {
  SYSTEM_POWER_STATUS s{};
  if (GetSystemPowerStatus(&s) == 0) return {};
  constexpr BYTE kNoBattery = 128;
  constexpr BYTE kUnknown = 255;
  PowerStatus out;
  // The unknown value 255 also has bit 128 set, so it must be ruled out before testing for "no
  // battery".
  if (s.BatteryFlag != kUnknown && (s.BatteryFlag & kNoBattery) != 0) {
    out.on_battery = false;
    return out;
  }
  if (s.ACLineStatus == 0) out.on_battery = true;
  if (s.ACLineStatus == 1) out.on_battery = false;
  // The system reports 255 for an unknown charge, which this range check leaves unset.
  if (s.BatteryLifePercent <= 100) out.battery_percent = s.BatteryLifePercent;
  return out;
}

#else

namespace {

std::optional<std::string> ReadLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

std::optional<int> ReadInt(const std::filesystem::path& file) {
  auto line = ReadLine(file);
  if (!line || line->empty()) return std::nullopt;
  // std::stoi throws on text without a leading number or out of int's range; both count as no
  // value.
  try {
    return std::stoi(*line);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

PowerStatus ReadPowerStatus() {
  const std::filesystem::path root = "/sys/class/power_supply";
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec);
  if (ec) return {};
  std::vector<PowerSupply> supplies;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return {};
    const auto dir = it->path();
    PowerSupply s;
    s.type = ReadLine(dir / "type").value_or("");
    if (auto online = ReadInt(dir / "online")) s.online = *online != 0;
    s.capacity = ReadInt(dir / "capacity");
    // A device's battery (a mouse, a phone being charged) says "Device"
    // in its scope file: not this machine's.
    if (ReadLine(dir / "scope").value_or("") == "Device") continue;
    supplies.push_back(std::move(s));
  }
  return PowerFromSupplies(supplies);
}

#endif

}  // namespace quenara::platform::os
