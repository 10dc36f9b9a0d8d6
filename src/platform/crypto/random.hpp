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

// Initialises OpenSSL without reading any configuration file, so that the
// program behaves the same wherever it runs: a Windows build would otherwise
// read an openssl.cnf from the folder its library was built in. Call it once,
// before any other OpenSSL call.
void InitOpenSSL();

}  // namespace quenara::platform::crypto
