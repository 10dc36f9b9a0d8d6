/*
 * Checks FormatTime and ParseTime without opening a database. The first test demands a round trip:
 * the text written for an instant must read back as that same instant, down to the nanosecond. The
 * second gives ParseTime other layouts, offsets and invalid text, and compares the results with
 * one reference time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "db/db.hpp"

namespace quenara::db {
namespace {

using namespace std::chrono;

// Builds expected values from calendar parts, so they do not depend on the parser under test.
Time At(year_month_day date, hours h, minutes m, seconds s, nanoseconds ns = nanoseconds{0}) {
  return Time{sys_days{date}} + h + m + s + ns;
}

constexpr auto kDay = 2026y / June / 12;

// FormatTime's output must also read back as the same instant.
TEST(TimeTest, FormatWritesUtcWithShortestFractionAndReadsBack) {
  struct Case {
    Time time;
    std::string text;
  };
  // 250 ms becomes .25 and a whole second gets no point, while 1 ns needs all nine digits. The
  // 1969 case lies half a second before the epoch, where the count is negative: rounding toward
  // zero instead of down would land on 1970-01-01 00:00:00.
  const Case cases[] = {
      {At(kDay, 18h, 30min, 5s, 250ms), "2026-06-12 18:30:05.25 +0000 UTC"},
      {At(kDay, 18h, 30min, 5s), "2026-06-12 18:30:05 +0000 UTC"},
      {At(kDay, 18h, 30min, 5s, 1ns), "2026-06-12 18:30:05.000000001 +0000 UTC"},
      {At(kDay, 18h, 30min, 5s, 123456789ns), "2026-06-12 18:30:05.123456789 +0000 UTC"},
      {At(kDay, 0h, 0min, 0s, 100ms), "2026-06-12 00:00:00.1 +0000 UTC"},
      {At(1969y / December / 31, 23h, 59min, 59s, 500ms), "1969-12-31 23:59:59.5 +0000 UTC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTime(c.time), c.text);
    auto back = ParseTime(c.text);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error().message;
    EXPECT_EQ(*back, c.time) << c.text;
  }
}

TEST(TimeTest, ParseReadsEveryStoredAndCommonForm) {
  const Time t = At(kDay, 18h, 30min, 5s);
  struct Case {
    std::string text;
    std::optional<Time> want;  // nullopt: must fail
  };
  // An offset is subtracted to reach UTC: 11:30:05 -0700 and 20:30:05+02:00 are both 18:30:05.
  // Missing parts count as zero, so 18:30 is t - 5s. A one-digit hour is accepted but a one-digit
  // month is not, and a fraction may have nine digits but not ten.
  const Case cases[] = {
      // The stored form, with any offset and zone name, cut at "m=".
      {"2026-06-12 18:30:05.25 +0000 UTC", t + 250ms},
      {"2026-06-12 11:30:05 -0700 MST", t},
      {"2026-06-12 21:00:05.5 +0230 +0230", t + 500ms},
      {"2026-06-12 18:30:05.25 +0000 UTC m=+0.000123456", t + 250ms},
      {"  2026-06-12 18:30:05 +0000 UTC\n", t},
      // The column default and the other layouts; one trailing Z dropped.
      {"2026-06-12 18:30:05", t},
      {"2026-06-12T18:30:05Z", t},
      {"2026-06-12T18:30:05.123456789Z", t + 123456789ns},
      {"2026-06-12 20:30:05+02:00", t},
      {"2026-06-12T13:30:05.5-05:00", t + 500ms},
      {"2026-06-12 18:30", t - 5s},
      {"2026-06-12T18:30Z", t - 5s},
      {"2026-06-12", Time{sys_days{kDay}}},
      {"2026-06-12 8:30:05", t - 10h},
      // Nothing else.
      {"", std::nullopt},
      {"garbage", std::nullopt},
      {"2026-06-12 18:30:05ZZ", std::nullopt},
      {"2026-06-12 18:30:05 +0000", std::nullopt},
      {"2026-06-12 18:30:05 UTC", std::nullopt},
      {"2026-06-12 18:30:05+0200", std::nullopt},
      {"2026-06-12 18:30:05.", std::nullopt},
      {"2026-06-12 18:30:05.1234567890", std::nullopt},
      {"2026-02-30", std::nullopt},
      {"2026-06-12 24:00:00", std::nullopt},
      {"2026-06-12 18:60:00", std::nullopt},
      {"2026-6-12", std::nullopt},
      {"12/06/2026", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseTime(c.text);
    if (!c.want) {
      // The streamed text is evaluated only when the assertion fails, which is when got holds a
      // value to print.
      ASSERT_FALSE(got.ok()) << '"' << c.text << "\" read as " << FormatTime(*got);
      EXPECT_EQ(got.error().message, "cannot read \"" + c.text + "\" as a time");
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message;
    EXPECT_EQ(*got, *c.want) << c.text << " read as " << FormatTime(*got);
  }
}

}  // namespace
}  // namespace quenara::db
