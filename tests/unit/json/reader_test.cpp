/*
 * Checks the decoding of the first JSON value in a body and the lookup of object members by exact
 * or case-folded key. Decoded values are compared through Boost's serializer and accessors, so the
 * project's own writer plays no part in the results.
 */
#include "platform/json/reader.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <string>

namespace quenara::platform::json {
namespace {

TEST(JsonReaderTest, DecodeFirstReadsOnlyTheFirstValue) {
  // Whatever follows the first value is ignored, even bytes that are neither JSON nor valid UTF-8.
  const struct {
    std::string body;
    const char* first;  // serialized by Boost for comparison
  } cases[] = {
      {R"({"a":1})", R"({"a":1})"},
      {R"(  {"a":[1,"x"]}  )", R"({"a":[1,"x"]})"},
      {R"({"a":1}{"b":2})", R"({"a":1})"},
      {R"({"a":1} trailing garbage {)", R"({"a":1})"},
      {"[1,2]\n\x01\xff", "[1,2]"},
      {"true false", "true"},
      {"123", "123"},
      {"123 456", "123"},
      {"\"s\"x", "\"s\""},
  };
  for (const auto& c : cases) {
    auto value = DecodeFirst(c.body);
    ASSERT_TRUE(value.ok()) << c.body << ": " << value.error().message;
    EXPECT_EQ(boost::json::serialize(*value), c.first) << c.body;
  }
}

TEST(JsonReaderTest, DecodeFirstRejectsEmptyOrBrokenValues) {
  // Blank input counts as having no value. "x{}" shows that garbage is skipped only after a value,
  // not before it.
  for (const char* body : {"", "   ", "{", R"({"a":)", R"({"a":})", "nul", "[1,]", "x{}", R"({"a" 1})"}) {
    auto value = DecodeFirst(body);
    if (value.ok()) {
      ADD_FAILURE() << "'" << body << "' gave " << boost::json::serialize(*value);
    } else {
      EXPECT_FALSE(value.error().message.empty()) << body;
    }
  }
}

TEST(JsonReaderTest, DecodeFirstReplacesInvalidUtf8) {
  // Each invalid byte is replaced by its own U+FFFD, in keys as well as in values: the two bytes
  // C0 AF become two replacement characters. The literal is split before "b" because a hex escape
  // would otherwise swallow that letter.
  auto value = DecodeFirst("{\"n\xff\":[\"a\xC0\xAF" "b\"],\"ok\":\"\xC3\xA4\"}");
  ASSERT_TRUE(value.ok()) << value.error().message;
  const auto& object = value->as_object();
  ASSERT_EQ(object.size(), 2u);
  EXPECT_EQ(object.begin()->key(), "n\xEF\xBF\xBD");  // order kept after rebuilding keys
  EXPECT_EQ(object.begin()->value().as_array().at(0).as_string(), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
  EXPECT_EQ(object.at("ok").as_string(), "\xC3\xA4");
}

TEST(JsonReaderTest, FindMemberMatchesExactThenFoldedKeys) {
  const struct {
    const char* body;
    const char* name;
    int want;  // value of the member found; 0 for none
  } cases[] = {
      {R"({"displayName":1})", "displayName", 1},
      {R"({"DISPLAYNAME":1})", "displayName", 1},
      {R"({"Name":1,"name":2,"NAME":3})", "name", 2},   // exact beats fold, wherever it stands
      {R"({"NAME":1,"Name":2,"other":3})", "name", 2},  // last folded match wins
      {"{\"\xC3\x84\x42\":1}", "\xC3\xA4\x62", 1},      // "ÄB" vs "äb"
      {R"({"nam":1,"names":2,"":3})", "name", 0},
      {R"({})", "name", 0},
  };
  for (const auto& c : cases) {
    auto value = DecodeFirst(c.body);
    ASSERT_TRUE(value.ok()) << c.body;
    const boost::json::value* found = FindMember(value->as_object(), c.name);
    // No case stores a 0, so 0 is free to mean that nothing may match, neither a prefix of the
    // name nor a longer key.
    if (c.want == 0) {
      EXPECT_EQ(found, nullptr) << c.body << " " << c.name;
    } else {
      ASSERT_NE(found, nullptr) << c.body << " " << c.name;
      EXPECT_EQ(found->as_int64(), c.want) << c.body << " " << c.name;
    }
  }
}

}  // namespace
}  // namespace quenara::platform::json
