/*
 * Builds a random UUID by drawing 16 bytes, forcing the version and variant bits and writing the
 * result as hex.
 */
#include "platform/crypto/uuid.hpp"

#include <cstddef>
#include <cstdint>

#include "platform/crypto/random.hpp"

namespace quenara::platform::crypto {

Result<std::string> NewUUIDv4() {
  auto bytes = RandomBytes(16);
  if (!bytes) return std::move(bytes).error();
  auto byte = [&bytes](std::size_t i) { return static_cast<std::uint8_t>((*bytes)[i]); };

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    std::uint8_t b = byte(i);
    // Only the high nibble is replaced, so 0xAB becomes 0x4B.
    if (i == 6) b = static_cast<std::uint8_t>((b & 0x0Fu) | 0x40u);  // version 4
    // The top two bits become 10, so 0xFF becomes 0xBF and the digit is 8, 9, a or b.
    if (i == 8) b = static_cast<std::uint8_t>((b & 0x3Fu) | 0x80u);  // variant 10xx
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0Fu]);
  }
  return out;
}

}  // namespace quenara::platform::crypto
