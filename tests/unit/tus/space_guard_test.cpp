#include "platform/tus/space_guard.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quenara::platform::tus {
namespace {

TEST(SpaceGuardTest, AReadingServesForAWhileLessWhatUploadsWroteSinceIt) {
  int readings = 0;
  std::int64_t disk_free = 1000;
  SpaceGuard guard(0, [&] {
    ++readings;
    return std::optional<std::int64_t>(disk_free);
  }, std::chrono::hours(1));

  ASSERT_TRUE(guard.Reserve("a", 0, 600));
  // The disk fills as `a` writes; the reading is not taken again.
  disk_free = 400;
  guard.Progress("a", 600);
  guard.Release("a");
  EXPECT_FALSE(guard.Reserve("b", 0, 500)) << "the 600 bytes written since the reading are used";
  EXPECT_TRUE(guard.Reserve("b", 0, 400));
  EXPECT_FALSE(guard.Reserve("c", 0, 1)) << "b holds the rest";
  EXPECT_EQ(readings, 1);

  // With no time to keep it, every promise asks the volume.
  SpaceGuard fresh(0, [&] {
    ++readings;
    return std::optional<std::int64_t>(disk_free);
  }, std::chrono::seconds(0));
  EXPECT_TRUE(fresh.Reserve("x", 0, 100));
  EXPECT_TRUE(fresh.Reserve("y", 0, 100));
  EXPECT_EQ(readings, 3);
}

}  // namespace
}  // namespace quenara::platform::tus
