/*
 * Computes keyed digests with OpenSSL and turns raw bytes into URL-safe text; the functions share
 * no state, and the digest is binary that may contain zero bytes, so it needs an encoding before
 * it goes into text.
 */
#include "platform/crypto/hmac.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace quenara::platform::crypto {

std::string HmacSha256(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string Base64URL(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Four characters per three bytes, rounded up: 1 byte gives 2, 2 give 3, 3 give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The inner cast must come first: a negative char would sign-extend and overwrite its
    // neighbours' bits.
    auto n = (static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16) |
             (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
             static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 2]));
    out.push_back(kAlphabet[(n >> 18) & 63U]);
    out.push_back(kAlphabet[(n >> 12) & 63U]);
    out.push_back(kAlphabet[(n >> 6) & 63U]);
    out.push_back(kAlphabet[n & 63U]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Absent low bytes count as zero. "Ma" gives n = 0x4D6100, whose groups 19, 22 and 4 spell
    // "TWE".
    unsigned n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63U]);
    out.push_back(kAlphabet[(n >> 12) & 63U]);
    if (rest == 2) out.push_back(kAlphabet[(n >> 6) & 63U]);
  }
  return out;
}

}  // namespace quenara::platform::crypto
