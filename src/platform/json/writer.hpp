#pragma once

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace quenara::platform::json {

// The one JSON writer behind every response body.
//
// Output is compact (no blanks between tokens), object members keep their
// insertion order, and the text ends with exactly one line feed. Inside
// strings and keys:
//   - `"` and `\` are escaped; control characters become \n \r \t \b \f or
//     \u00XX (lower-case hex);
//   - `<`, `>` and `&` become \u003c, \u003e and \u0026, and U+2028 and
//     U+2029 become \u2028 and \u2029, so a body is safe inside HTML and
//     script;
//   - every byte that does not belong to a well-formed UTF-8 sequence is
//     written as \ufffd, one per byte.
// Numbers: integers in decimal; doubles in the shortest form that reads back
// to the same value, with an exponent only below 1e-6 or from 1e21 on;
// NaN and infinities (which no caller should produce) are written as null.
std::string Encode(const boost::json::value& value);

// Appends `s` to `out` as a JSON string, escaped as Encode escapes strings:
// for a long body written piece by piece rather than built as a value first.
void AppendString(std::string& out, std::string_view s);

// Encode({"error": message}): the body of every JSON error reply.
std::string EncodeError(std::string_view message);

}  // namespace quenara::platform::json
