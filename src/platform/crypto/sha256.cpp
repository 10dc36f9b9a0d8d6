/*
 * Hashes a stream of bytes through an OpenSSL digest context, which the constructor sets up,
 * Update feeds and Final closes, and separately writes bytes as hex.
 */
#include "platform/crypto/sha256.hpp"

#include <openssl/evp.h>

namespace quenara::platform::crypto {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx != nullptr) EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::Update(std::string_view bytes) {
  if (state_->ctx != nullptr) EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

std::string Sha256::Final() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // An empty string, never a partial digest, reports a missing context or a failed finish.
  if (state_->ctx == nullptr || EVP_DigestFinal_ex(state_->ctx, out, &n) != 1) return {};
  return std::string(reinterpret_cast<const char*>(out), n);
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Without the cast a negative char would give a negative index after the shift.
    const auto u = static_cast<unsigned char>(c);
    out.push_back(kDigits[u >> 4]);
    out.push_back(kDigits[u & 0xf]);
  }
  return out;
}

}  // namespace quenara::platform::crypto
