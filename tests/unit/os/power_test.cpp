/*
 * Sums up a list of power supplies as two answers, whether the machine runs on battery and how
 * full the battery is. Either answer can be empty, which means not known and differs from false or
 * 0.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/os/power.hpp"

namespace quenara::platform::os {
namespace {

TEST(PowerFromSupplies, AddsUpMainsAndBatteries) {
  struct Case {
    const char* what;
    std::vector<PowerSupply> supplies;
    std::optional<bool> on_battery;
    std::optional<int> percent;
  };
  // Any supply that is online, USB included, means not on battery. A battery without a mains entry
  // leaves that open, while no supplies at all count as mains power. Two batteries at 40 and 61
  // average 50.5, rounded up to 51.
  const std::vector<Case> cases = {
      {"a desktop without supplies", {}, false, std::nullopt},
      {"a desktop with a mains entry only", {{"Mains", true, std::nullopt}}, false, std::nullopt},
      {"a laptop plugged in", {{"Mains", true, std::nullopt}, {"Battery", std::nullopt, 81}}, false, 81},
      {"a laptop on battery", {{"Mains", false, std::nullopt}, {"Battery", std::nullopt, 37}}, true, 37},
      {"charged through USB-C", {{"Mains", false, {}}, {"USB", true, {}}, {"Battery", {}, 90}}, false, 90},
      {"two batteries average", {{"Mains", false, {}}, {"Battery", {}, 40}, {"Battery", {}, 61}}, true, 51},
      {"a battery without any mains entry", {{"Battery", {}, 55}}, std::nullopt, 55},
      {"a battery without a capacity", {{"Mains", false, {}}, {"Battery", {}, {}}}, true, std::nullopt},
      {"a capacity out of range is clamped", {{"Mains", true, {}}, {"Battery", {}, 104}}, false, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PowerStatus s = PowerFromSupplies(c.supplies);
    EXPECT_EQ(s.on_battery, c.on_battery);
    EXPECT_EQ(s.battery_percent, c.percent);
  }
}

}  // namespace
}  // namespace quenara::platform::os
