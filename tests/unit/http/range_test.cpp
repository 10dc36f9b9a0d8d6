/*
 * Checks how a Range header is read against a resource size, giving a status and, when that is
 * kOk, the start and length of each range.
 */
#include "platform/staticfs/range.hpp"

#include <gtest/gtest.h>

namespace quenara::platform::staticfs {
namespace {

TEST(ParseRange, ReadsSingleRangesAgainstTheSize) {
  struct Case {
    std::string header;
    RangeStatus status;
    std::uint64_t start = 0, length = 0;
  };
  // The size is 10, so the last byte is 9: "5-100" is clipped to 5 bytes and "-30" to the whole. A
  // range starting at 10 overlaps nothing, whereas a reversed one or a number too large for 64
  // bits is invalid.
  const std::vector<Case> cases = {
      {"", RangeStatus::kNone},
      {"bytes=0-0", RangeStatus::kOk, 0, 1},
      {"bytes=2-5", RangeStatus::kOk, 2, 4},
      {"bytes=5-", RangeStatus::kOk, 5, 5},
      {"bytes=5-100", RangeStatus::kOk, 5, 5},
      {"bytes=-3", RangeStatus::kOk, 7, 3},
      {"bytes=-30", RangeStatus::kOk, 0, 10},
      {"bytes=10-", RangeStatus::kNoOverlap},
      {"bytes=-0", RangeStatus::kNoOverlap},
      {"bytes=5-2", RangeStatus::kInvalid},
      {"bytes=a-b", RangeStatus::kInvalid},
      {"items=0-1", RangeStatus::kInvalid},
      {"bytes=99999999999999999999-", RangeStatus::kInvalid},
  };
  for (const auto& c : cases) {
    auto r = ParseRange(c.header, 10);
    EXPECT_EQ(r.status, c.status) << c.header;
    if (c.status == RangeStatus::kOk) {
      ASSERT_EQ(r.ranges.size(), 1u) << c.header;
      EXPECT_EQ(r.ranges[0].start, c.start) << c.header;
      EXPECT_EQ(r.ranges[0].length, c.length) << c.header;
    }
  }
  EXPECT_EQ(ParseRange("bytes=0-1, 4-5", 10).ranges.size(), 2u);
}

}  // namespace
}  // namespace quenara::platform::staticfs
