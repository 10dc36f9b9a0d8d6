/*
 * Checks the text form of durations: one unit with a fraction below a second, hours, minutes and
 * seconds from there on.
 */
#include "middleware/duration.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quenara::middleware {
namespace {

using namespace std::chrono_literals;

TEST(DurationTest, FormatsShortestExactForm) {
  // Leading zero units are dropped but inner ones stay, so 2h + 5s gives "2h0m5s". The minimum's
  // magnitude is one above the maximum, so it cannot be negated in 64 bits; hence the endings 808
  // and 807.
  const struct {
    std::chrono::nanoseconds duration;
    const char* text;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1\u00b5s"},
      {1500ns, "1.5\u00b5s"},
      {250us, "250\u00b5s"},
      {999999ns, "999.999\u00b5s"},
      {1ms, "1ms"},
      {1500us, "1.5ms"},
      {1000001ns, "1.000001ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {1s + 1ns, "1.000000001s"},
      {59s, "59s"},
      {60s, "1m0s"},
      {90s + 250ms, "1m30.25s"},
      {1h, "1h0m0s"},
      {2h + 5s, "2h0m5s"},
      {90min, "1h30m0s"},
      {-1500us, "-1.5ms"},
      {-1ns, "-1ns"},
      {std::chrono::nanoseconds::max(), "2562047h47m16.854775807s"},
      {std::chrono::nanoseconds::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.duration), c.text) << c.duration.count() << "ns";
  }
}

}  // namespace
}  // namespace quenara::middleware
