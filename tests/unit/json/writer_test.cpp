/*
 * Pins the exact bytes the JSON writer produces for strings, numbers, nested values and error
 * bodies. Encode ends its output with a line feed, while AppendString adds only the quoted string
 * to a buffer the caller already has. Strings are put through both, and also through Encode as
 * object keys, against one table of expected escapes.
 */
#include "platform/json/writer.hpp"

#include <gtest/gtest.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <limits>
#include <string>

namespace quenara::platform::json {
namespace {

struct StringCase {
  const char* name;
  // A std::string rather than a C string, because one case holds a NUL byte and has to state its
  // length of 3.
  std::string input;
  std::string encoded;  // without the surrounding quotes and line feed
};

TEST(JsonWriterTest, EscapesStrings) {
  // Each byte of an invalid sequence becomes one escape of its own: F0 9F 98 before "a" gives
  // three, then the "a". A U+FFFD that is validly encoded in the input stays raw, so it looks
  // different from a replaced byte.
  const StringCase cases[] = {
      {"plain ASCII", "abc 123", "abc 123"},
      {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
      {"HTML characters", "<script>&</script>", "\\u003cscript\\u003e\\u0026\\u003c/script\\u003e"},
      {"line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
      {"named control escapes", "\n\r\t\b\f", "\\n\\r\\t\\b\\f"},
      {"other control characters", std::string("\x00\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
      {"DEL stays raw", "\x7f", "\x7f"},
      {"valid multi-byte UTF-8 stays raw", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD",
       "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD"},
      {"lone byte 0xFF", "a\xff" "b", "a\\ufffdb"},
      {"stray continuation byte", "\x80", "\\ufffd"},
      {"overlong slash", "\xC0\xAF", "\\ufffd\\ufffd"},
      {"overlong three-byte", "\xE0\x80\xAF", "\\ufffd\\ufffd\\ufffd"},
      {"UTF-8 encoded surrogate", "\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"truncated at the end", "x\xE2\x82", "x\\ufffd\\ufffd"},
      {"truncated before ASCII", "\xF0\x9F\x98" "a", "\\ufffd\\ufffd\\ufffda"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(boost::json::value(c.input)), "\"" + c.encoded + "\"\n") << c.name;
    // Keys go through the same escaping.
    boost::json::object object;
    object[c.input] = 1;
    EXPECT_EQ(Encode(object), "{\"" + c.encoded + "\":1}\n") << c.name << " (as key)";
    // And a body written piece by piece.
    std::string pieces = "x";
    // The buffer already holds an "x", which has to survive: the string is appended and does not
    // overwrite.
    AppendString(pieces, c.input);
    EXPECT_EQ(pieces, "x\"" + c.encoded + "\"") << c.name << " (appended)";
  }
}

TEST(JsonWriterTest, WritesNumbersAndLiterals) {
  // Doubles are written in plain decimals from 1e-6 up to just below 1e21 and with an exponent
  // outside that range, as 1e20 and 1e21 show. NaN and infinity have no JSON form and become null.
  // The largest unsigned value would end in 616 instead of 615 if it passed through a double.
  const struct {
    boost::json::value value;
    const char* encoded;
  } cases[] = {
      {nullptr, "null"},
      {true, "true"},
      {false, "false"},
      {std::int64_t{-42}, "-42"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {100.0, "100"},
      {-0.0, "-0"},
      {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.value), std::string(c.encoded) + "\n") << c.encoded;
  }
}

TEST(JsonWriterTest, KeepsMemberOrderAndIsCompact) {
  // Members are inserted in an order that sorting would change, z, a, m outside and b, a inside,
  // so a writer that sorted its keys would fail.
  boost::json::object inner;
  inner["b"] = "x";
  inner["a"] = boost::json::array{};
  boost::json::object outer;
  outer["z"] = 1;
  outer["a"] = boost::json::array{true, nullptr, inner, boost::json::object{}};
  outer["m"] = "<>";
  EXPECT_EQ(Encode(outer), "{\"z\":1,\"a\":[true,null,{\"b\":\"x\",\"a\":[]},{}],\"m\":\"\\u003c\\u003e\"}\n");
}

TEST(JsonWriterTest, EncodeErrorWrapsTheMessage) {
  // The message goes through the same escaping as other strings, angle brackets included.
  EXPECT_EQ(EncodeError("rate limit exceeded"), "{\"error\":\"rate limit exceeded\"}\n");
  EXPECT_EQ(EncodeError("bad \"name\" <b>"), "{\"error\":\"bad \\\"name\\\" \\u003cb\\u003e\"}\n");
}

}  // namespace
}  // namespace quenara::platform::json
