#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace quenara::platform::http {

// The parts of a request-target.
struct Target {
  std::string path;       // decoded
  std::string raw_path;   // the escaped form when it is not the default escaping of `path`
  std::string raw_query;  // after the first '?'
  std::string host;       // from an absolute-form target, else ""
};

// Parses the origin form ("/a/b?q"), the absolute form ("http://h/a") and
// "*". Invalid percent escapes and other forms are errors.
Result<Target> ParseTarget(std::string_view target);

// Decodes %XX escapes; fails on a malformed escape.
Result<std::string> Unescape(std::string_view s);

// The value of the first `name=value` pair of a query string, decoded
// ("+" stays as it is); "" for a bare `name`; nullopt when absent. A
// malformed escape in that value is an error.
Result<std::optional<std::string>> QueryValue(std::string_view raw_query, std::string_view name);

// A decimal integer of digits only (no sign, no blanks) that fits int64.
std::optional<std::int64_t> ParseNonNegative(std::string_view text);

// Escapes a path the default way: unreserved characters and
// "$&+,/:;=@" stay, everything else becomes %XX (upper-case hex).
std::string EscapePath(std::string_view path);

}  // namespace quenara::platform::http
