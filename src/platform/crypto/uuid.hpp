#pragma once

#include <string>

#include "platform/base/result.hpp"

namespace quenara::platform::crypto {

// A fresh random (version 4, RFC 4122 variant) UUID in its 36-character
// canonical form: lower-case hex digits grouped 8-4-4-4-12 by hyphens, e.g.
// "0f8e2a4c-93d1-4b6e-a2f0-5c7d9e1b3a48". Drawn from RandomBytes; fails with
// its error when the random source cannot deliver. Thread-safe.
Result<std::string> NewUUIDv4();

}  // namespace quenara::platform::crypto
