#pragma once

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

// Escapes a path the default way: unreserved characters and
// "$&+,/:;=@" stay, everything else becomes %XX (upper-case hex).
std::string EscapePath(std::string_view path);

}  // namespace quenara::platform::http
