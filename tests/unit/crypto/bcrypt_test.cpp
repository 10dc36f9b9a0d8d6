/*
 * Checks password hashing from both sides: what HashPassword produces or refuses, and which
 * password and hash pairs CheckPassword accepts. Refusals come back as an error message in the
 * result, whereas CheckPassword answers with a plain bool, so a malformed hash is tested as a
 * mismatch.
 */
#include "platform/crypto/bcrypt.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quenara::platform::crypto {
namespace {

using namespace std::string_literals;

// The lowest cost accepted. Each step up doubles the work: cost 4 is 2^4 = 16 rounds, cost 10 is
// 1024.
constexpr int kFastCost = 4;

TEST(BcryptTest, HashIsVersion2aCost10AndChecks) {
  auto hash = HashPassword("correct horse");
  ASSERT_TRUE(hash.ok()) << hash.error().message;
  EXPECT_EQ(hash->size(), 60u);
  // These seven characters hold version and cost; 22 characters of salt and 31 of checksum make up
  // the 60.
  EXPECT_EQ(hash->substr(0, 7), "$2a$10$");
  EXPECT_TRUE(CheckPassword(*hash, "correct horse"));
  EXPECT_FALSE(CheckPassword(*hash, "correct horsE"));
  EXPECT_FALSE(CheckPassword(*hash, ""));
}

TEST(BcryptTest, EachHashHasAFreshSalt) {
  auto a = HashPassword("same", kFastCost);
  auto b = HashPassword("same", kFastCost);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->substr(0, 7), "$2a$04$");
  // Offset 7 and length 22 pick out the salt alone.
  EXPECT_NE(a->substr(7, 22), b->substr(7, 22));
  EXPECT_TRUE(CheckPassword(*b, "same"));
}

TEST(BcryptTest, RefusesWhatItCannotHashFaithfully) {
  struct Case {
    const char* name;
    std::string password;
    int cost;
    std::string message;
  };
  // The 73 NUL bytes with cost 99 break all three rules at once, so the expected text shows that
  // length is checked first. The s suffix keeps "ab\0cd" five bytes long; a plain literal would be
  // cut to "ab" and hash normally.
  const Case cases[] = {
      {"73 bytes", std::string(73, 'x'), kFastCost, "bcrypt: password length exceeds 72 bytes"},
      {"73 bytes beats other faults", std::string(73, '\0'), 99, "bcrypt: password length exceeds 72 bytes"},
      {"NUL byte", "ab\0cd"s, kFastCost, "bcrypt: password contains a NUL byte"},
      {"cost 3", "pw", 3, "bcrypt: cost 3 is outside 4..31"},
      {"cost 32", "pw", 32, "bcrypt: cost 32 is outside 4..31"},
  };
  for (const Case& c : cases) {
    auto hash = HashPassword(c.password, c.cost);
    ASSERT_FALSE(hash.ok()) << c.name;
    EXPECT_EQ(hash.error().message, c.message) << c.name;
  }
}

TEST(BcryptTest, SeventyTwoBytesHashAndLaterBytesAreIgnored) {
  const std::string password(72, 'p');
  auto hash = HashPassword(password, kFastCost);
  ASSERT_TRUE(hash.ok()) << hash.error().message;
  EXPECT_TRUE(CheckPassword(*hash, password));
  // Hashing refuses more than 72 bytes but checking cuts them off, so these 80 bytes still match.
  EXPECT_TRUE(CheckPassword(*hash, password + "anything"));
  EXPECT_FALSE(CheckPassword(*hash, password.substr(0, 71)));
}

// The crypt API sees C strings: without care, "a\0b" would be checked as "a".
TEST(BcryptTest, PasswordWithNulNeverMatches) {
  auto hash = HashPassword("a", kFastCost);
  ASSERT_TRUE(hash.ok()) << hash.error().message;
  EXPECT_TRUE(CheckPassword(*hash, "a"));
  EXPECT_FALSE(CheckPassword(*hash, "a\0b"s));
  EXPECT_FALSE(CheckPassword(*hash, "a\0"s));
}

// Hashes made by other bcrypt implementations must verify.
TEST(BcryptTest, ChecksKnownVectors) {
  struct Case {
    const char* hash;
    std::string password;
  };
  const Case cases[] = {
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"},
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK", "U*U*"},
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy", ""},
      {"$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui",
       "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789chars after 72 are ignored"},
      {"$2b$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e", "\xff\xff\xa3"},
      {"$2y$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e", "\xff\xff\xa3"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(CheckPassword(c.hash, c.password)) << c.hash;
    // The extra byte goes in front because at the end of the password longer than 72 bytes it
    // would be ignored.
    EXPECT_FALSE(CheckPassword(c.hash, "x" + c.password)) << c.hash;
  }
}

TEST(BcryptTest, MalformedHashesGiveFalse) {
  const std::string good = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
  // Shows that the unaltered hash verifies, so each false below comes from its alteration.
  ASSERT_TRUE(CheckPassword(good, "U*U"));
  // Positions count from 0: the version letter is at 2, the cost digits at 4 and 5, the salt at 7
  // to 28 and the checksum at 29 to 59.
  auto with = [&](std::size_t pos, char c) {
    std::string h = good;
    h[pos] = c;
    return h;
  };
  const std::string cases[] = {
      "",
      "not a hash",
      good.substr(0, 59),
      good + "W",
      with(2, 'x'),   // $2x$: the old buggy variant
      with(1, '1'),   // $1a$
      with(3, '_'),   // no "$" after the version
      with(6, '_'),   // no "$" after the cost
      with(5, '3'),   // cost 03
      with(4, '9'),   // cost 95
      with(4, 'a'),   // cost not decimal
      with(20, '!'),  // outside bcrypt's alphabet
      with(40, '\0'),
      "$1$abcdefgh$" + std::string(48, 'a'),  // another scheme, 60 chars
  };
  for (const std::string& hash : cases) {
    EXPECT_FALSE(CheckPassword(hash, "U*U")) << hash;
  }
}

}  // namespace
}  // namespace quenara::platform::crypto
