#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace quenara::platform::json {

// Parses the first JSON value of a request body. Whatever follows that value,
// even text that is not JSON, is ignored. An empty body, or a first value
// that is broken or cut short, is an error. Bytes in strings and keys that
// are not well-formed UTF-8 are replaced by U+FFFD, one per byte.
Result<boost::json::value> DecodeFirst(std::string_view body);

// The member of `object` that a request field called `name` refers to: a key
// equal to `name` byte for byte wins; otherwise a key equal to `name` under
// simple Unicode case folding, the last such key when several match. Null
// when no key matches. The pointer lives as long as the member does.
const boost::json::value* FindMember(const boost::json::object& object, std::string_view name);

// The text field `name` (found as FindMember finds it) of a request body that
// holds one JSON object: "" when the body is null or the field is absent or
// null; nullopt when the body is not JSON, is neither an object nor null, or
// the field is not a string.
std::optional<std::string> StringField(std::string_view body, std::string_view name);

}  // namespace quenara::platform::json
