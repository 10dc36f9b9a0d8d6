/*
 * Checks that RandomBytes returns exactly the requested length, treats zero as a valid request
 * with an empty result, and gives different bytes on consecutive calls.
 */
#include "platform/crypto/random.hpp"

#include <gtest/gtest.h>

namespace quenara::platform::crypto {
namespace {

TEST(RandomBytesTest, GivesTheRequestedLengthAndFreshBytes) {
  auto empty = RandomBytes(0);
  ASSERT_TRUE(empty.ok()) << empty.error().message;
  EXPECT_TRUE(empty->empty());

  auto a = RandomBytes(32);
  auto b = RandomBytes(32);
  ASSERT_TRUE(a.ok()) << a.error().message;
  ASSERT_TRUE(b.ok()) << b.error().message;
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace quenara::platform::crypto
