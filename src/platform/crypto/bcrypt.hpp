#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace quenara::platform::crypto {

// bcrypt only ever reads the first 72 bytes of a password.
inline constexpr std::size_t kBcryptMaxPasswordBytes = 72;
inline constexpr int kBcryptDefaultCost = 10;

// Hashes `password` with a fresh random 16-byte salt and returns the 60-char
// modular text "$2a$<cost>$<22 salt chars><31 hash chars>".
// Fails with "bcrypt: password length exceeds 72 bytes" for a longer password
// (nothing is silently truncated), and with a "bcrypt: ..." text when the cost
// is outside 4..31, the password holds a NUL byte, or the random source or
// the hash routine fails.
// CPU-bound: about 70 ms at cost 10, so keep it off the I/O threads.
Result<std::string> HashPassword(std::string_view password, int cost = kBcryptDefaultCost);

// True only when `hash` is a well-formed 60-char bcrypt text ($2a$, $2b$ or
// $2y$) and `password` hashes to it. The comparison runs in constant time.
// Any malformed hash, and any password holding a NUL byte within its first
// 72 bytes, gives false. Bytes after the 72nd are ignored, as bcrypt does.
// CPU-bound, like HashPassword.
bool CheckPassword(std::string_view hash, std::string_view password);

}  // namespace quenara::platform::crypto
