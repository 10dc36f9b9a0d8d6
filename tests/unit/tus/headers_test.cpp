/*
 * Checks ParseCount and ParseConcat on literal strings, with no server or disk, comparing each
 * parsed result, or its absence, with the expected one.
 */
#include "platform/tus/headers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quenara::platform::tus {
namespace {

TEST(TusCount, AcceptsDigitsOnlyUpToInt64Max) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;
  };
  // Length is bounded as well as value: the 19 digits of INT64_MAX pass, while twenty characters
  // are refused even when they spell 1.
  const std::vector<Case> cases = {
      {"0", 0},
      {"00012", 12},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"00000000000000000001", std::nullopt},  // 20 characters
      {"", std::nullopt},
      {"-1", std::nullopt},
      // Found by fuzzing: from_chars reads a minus sign, and "-0" is not negative.
      {"-0", std::nullopt},
      {"-000", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCount(c.text), c.value) << c.text;
}

TEST(TusConcat, ReadsPartialAndFinalForms) {
  const std::string a = "0123456789abcdef0123456789abcdef";
  const std::string b = "fedcba9876543210fedcba9876543210";

  auto none = ParseConcat("");
  // Stops the test here on failure, since the next line dereferences the result.
  ASSERT_TRUE(none);
  EXPECT_EQ(none->kind, Concat::Kind::kNone);

  auto partial = ParseConcat("partial");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->kind, Concat::Kind::kPartial);

  // Parts may be paths or full URLs, here two spaces apart; each yields its last segment, in the
  // order given.
  auto final = ParseConcat("final;/api/uploads/" + a + "  http://host/api/uploads/" + b);
  ASSERT_TRUE(final);
  EXPECT_EQ(final->kind, Concat::Kind::kFinal);
  EXPECT_EQ(final->partial_uploads, (std::vector<std::string>{a, b}));

  // A trailing slash leaves no id after it, and the x makes a 32-character id 33 long.
  const std::vector<std::string> bad_headers = {
      "final;", "final; ", "final;/api/uploads/", "final;/api/uploads/" + a + "/",
      "final;" + a + "x", "Partial", "partial ", "final:" + a};
  for (const auto& bad : bad_headers) {
    EXPECT_FALSE(ParseConcat(bad)) << bad;
  }
}

}  // namespace
}  // namespace quenara::platform::tus
