#include "middleware/ratelimit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quenara::middleware {
namespace {

using namespace std::chrono_literals;
using Clock = RateLimiter::Clock;

// A clock that moves only when the test says so.
struct FakeClock {
  Clock::time_point now = Clock::time_point{} + 1000h;
  RateLimiter::NowFunction Function() {
    return [this] { return now; };
  }
};

TEST(RateLimiterTest, AdmitsLimitPerWindowWithStrictlyLaterCutoff) {
  FakeClock clock;
  RateLimiter limiter(30, 60s, clock.Function());
  const Clock::time_point first = clock.now;
  for (int i = 0; i < 30; ++i) {
    EXPECT_TRUE(limiter.allow("10.0.0.1")) << "request " << i;
    clock.now += 1s;  // requests at first, first+1s, ..., first+29s
  }
  EXPECT_FALSE(limiter.allow("10.0.0.1"));

  clock.now = first + 60s - 1ns;
  EXPECT_FALSE(limiter.allow("10.0.0.1"));
  clock.now = first + 60s;  // the oldest is now exactly one window old: it no longer counts
  EXPECT_TRUE(limiter.allow("10.0.0.1"));
  EXPECT_FALSE(limiter.allow("10.0.0.1"));  // the slot freed was used at once
  clock.now = first + 61s;                  // the second one has aged out as well
  EXPECT_TRUE(limiter.allow("10.0.0.1"));
}

TEST(RateLimiterTest, RefusalsAreNotRecorded) {
  FakeClock clock;
  RateLimiter limiter(2, 60s, clock.Function());
  const Clock::time_point first = clock.now;
  EXPECT_TRUE(limiter.allow("k"));
  EXPECT_TRUE(limiter.allow("k"));
  for (auto t = 1s; t < 60s; t += 1s) {
    clock.now = first + t;
    EXPECT_FALSE(limiter.allow("k")) << t.count();
  }
  clock.now = first + 60s;
  EXPECT_TRUE(limiter.allow("k"));
  EXPECT_TRUE(limiter.allow("k"));  // both original instants aged out together
  EXPECT_FALSE(limiter.allow("k"));
}

TEST(RateLimiterTest, KeysAreCountedApart) {
  FakeClock clock;
  RateLimiter limiter(1, 60s, clock.Function());
  EXPECT_TRUE(limiter.allow("10.0.0.1"));
  EXPECT_FALSE(limiter.allow("10.0.0.1"));
  EXPECT_TRUE(limiter.allow("10.0.0.2"));
  EXPECT_TRUE(limiter.allow("10.0.0.1, 10.0.0.2"));  // a forwarding list is a key of its own
  EXPECT_FALSE(limiter.allow("10.0.0.2"));
  EXPECT_EQ(limiter.keyCount(), 3u);
}

TEST(RateLimiterTest, DropsKeysWhoseListsEmptied) {
  FakeClock clock;
  RateLimiter limiter(2, 60s, clock.Function(), /*min_sweep_size=*/4);
  for (const char* key : {"a", "b", "c"}) EXPECT_TRUE(limiter.allow(key));
  EXPECT_EQ(limiter.keyCount(), 3u);

  clock.now += 60s;  // every list is now stale
  EXPECT_TRUE(limiter.allow("d"));  // the fourth key triggers a sweep of the stale three
  EXPECT_EQ(limiter.keyCount(), 1u);
  EXPECT_TRUE(limiter.allow("a"));  // a dropped key starts afresh
  EXPECT_TRUE(limiter.allow("a"));
  EXPECT_FALSE(limiter.allow("a"));

  // Keys seen within the window survive a sweep with their counts.
  for (const char* key : {"e", "f", "g", "h", "i", "j"}) EXPECT_TRUE(limiter.allow(key));
  EXPECT_EQ(limiter.keyCount(), 8u);
  EXPECT_FALSE(limiter.allow("a"));

  // Stale keys stay bounded however many distinct clients come and go.
  for (int i = 0; i < 1000; ++i) {
    clock.now += 61s;
    EXPECT_TRUE(limiter.allow("client-" + std::to_string(i)));
    ASSERT_LE(limiter.keyCount(), 16u) << i;
  }
}

TEST(RateLimiterTest, ZeroLimitRefusesWithoutHoldingKeys) {
  FakeClock clock;
  RateLimiter limiter(0, 60s, clock.Function());
  EXPECT_FALSE(limiter.allow("k"));
  EXPECT_EQ(limiter.keyCount(), 0u);
}

TEST(RateLimiterTest, ConcurrentCallersShareOneCount) {
  auto limiter = newRateLimiter(30, 60s);
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (limiter->allow("shared")) ++admitted;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(admitted.load(), 30);
}

}  // namespace
}  // namespace quenara::middleware
