#include "platform/crypto/bcrypt.hpp"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/crypto/random.hpp"

namespace quenara::platform::crypto {

namespace {

constexpr std::size_t kHashLength = 60;
constexpr std::size_t kSaltBytes = 16;
constexpr int kMinCost = 4;
constexpr int kMaxCost = 31;

// The crypt API reads C strings, so a NUL byte would silently cut the
// password short: "ab\0cd" would hash like "ab". Such passwords are refused
// when hashing and never match when checking, rather than accepting a
// shorter secret than the one the user typed.
bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

bool isBcryptBase64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '/';
}

// "$2a$", "$2b$" or "$2y$", two cost digits, "$", then 53 chars of bcrypt's
// base64 alphabet (22 of salt, 31 of hash).
bool wellFormed(std::string_view hash) {
  if (hash.size() != kHashLength) return false;
  if (hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$') return false;
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
  if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9') return false;
  const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  if (cost < kMinCost || cost > kMaxCost) return false;
  for (std::size_t i = 7; i < kHashLength; ++i) {
    if (!isBcryptBase64(hash[i])) return false;
  }
  return true;
}

std::string errnoText(int err) {
  return err != 0 ? std::generic_category().message(err) : std::string("unknown error");
}

// crypt_rn over NUL-free `password` and a NUL-terminated `setting`. Empty on
// failure, with the reason's errno in `err`. crypt_data is about 32 KiB, so it
// lives on the heap.
std::string cryptOnce(std::string_view password, const char* setting, int& err) {
  std::string phrase(password);
  auto data = std::make_unique<crypt_data>();  // value-initialised: zeroed as crypt_rn requires
  errno = 0;
  const char* out = crypt_rn(phrase.c_str(), setting, data.get(), static_cast<int>(sizeof(crypt_data)));
  err = errno;
  std::string result = out != nullptr ? std::string(out) : std::string();
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));  // both held the password
  OPENSSL_cleanse(phrase.data(), phrase.size());
  return result;
}

}  // namespace

Result<std::string> HashPassword(std::string_view password, int cost) {
  if (password.size() > kBcryptMaxPasswordBytes) {
    return MakeError("bcrypt: password length exceeds 72 bytes");
  }
  if (hasNul(password)) return MakeError("bcrypt: password contains a NUL byte");
  if (cost < kMinCost || cost > kMaxCost) {
    return MakeError("bcrypt: cost " + std::to_string(cost) + " is outside 4..31");
  }

  auto salt = RandomBytes(kSaltBytes);
  if (!salt) return Wrap("bcrypt", std::move(salt).error());

  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  errno = 0;
  if (crypt_gensalt_rn("$2a$", static_cast<unsigned long>(cost), salt->data(), static_cast<int>(kSaltBytes),
                       setting, static_cast<int>(sizeof setting)) == nullptr) {
    return MakeError("bcrypt: make salt: " + errnoText(errno));
  }

  int err = 0;
  std::string hash = cryptOnce(password, setting, err);
  if (hash.empty()) return MakeError("bcrypt: hash: " + errnoText(err));
  if (!wellFormed(hash)) return MakeError("bcrypt: hash routine returned an unexpected form");
  return hash;
}

bool CheckPassword(std::string_view hash, std::string_view password) {
  if (!wellFormed(hash)) return false;
  // bcrypt reads only the first 72 bytes; cutting here keeps that rule and
  // keeps long inputs below crypt's own passphrase limit.
  password = password.substr(0, kBcryptMaxPasswordBytes);
  if (hasNul(password)) return false;

  const std::string setting(hash);
  int ignored = 0;
  const std::string computed = cryptOnce(password, setting.c_str(), ignored);
  if (computed.size() != hash.size()) return false;
  return CRYPTO_memcmp(computed.data(), hash.data(), hash.size()) == 0;
}

}  // namespace quenara::platform::crypto
