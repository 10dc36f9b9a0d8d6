/*
 * Draws 200 identifiers from NewUUIDv4 and checks that each call succeeds, gives the canonical
 * version 4 form and repeats none of the earlier ones.
 */
#include "platform/crypto/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

#include "unit/support/uuid.hpp"

namespace quenara::platform::crypto {
namespace {

TEST(UuidTest, IsCanonicalVersion4AndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = NewUUIDv4();
    ASSERT_TRUE(id.ok()) << id.error().message;
    EXPECT_TRUE(testing::IsCanonicalUuidV4(*id)) << *id;
    EXPECT_TRUE(seen.insert(*id).second) << "repeated " << *id;
  }
}

}  // namespace
}  // namespace quenara::platform::crypto
