#pragma once

#include <cstddef>
#include <string>

#include "platform/base/result.hpp"

namespace quenara::platform::crypto {

// Returns `n` bytes from the cryptographically secure random source
// (OpenSSL's DRBG, seeded by the operating system). Fails when the source
// cannot deliver, with OpenSSL's reason in the message.
// Thread-safe.
Result<std::string> RandomBytes(std::size_t n);

}  // namespace quenara::platform::crypto
