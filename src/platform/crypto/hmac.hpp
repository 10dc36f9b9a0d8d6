#pragma once

#include <string>
#include <string_view>

namespace quenara::platform::crypto {

// HMAC-SHA-256 of `message` under `key`: 32 raw bytes.
std::string HmacSha256(std::string_view key, std::string_view message);

// URL-safe base64 (A-Z a-z 0-9 - _) without padding.
std::string Base64URL(std::string_view bytes);

}  // namespace quenara::platform::crypto
