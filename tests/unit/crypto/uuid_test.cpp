#include "platform/crypto/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace quenara::platform::crypto {
namespace {

TEST(UuidTest, IsCanonicalVersion4AndFresh) {
  // Version nibble 4; variant nibble 8, 9, a or b.
  const std::regex canonical("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = NewUUIDv4();
    ASSERT_TRUE(id.ok()) << id.error().message;
    EXPECT_TRUE(std::regex_match(*id, canonical)) << *id;
    EXPECT_TRUE(seen.insert(*id).second) << "repeated " << *id;
  }
}

}  // namespace
}  // namespace quenara::platform::crypto
