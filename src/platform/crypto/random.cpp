#include "platform/crypto/random.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace quenara::platform::crypto {

namespace {

// The reason of the oldest error in this thread's OpenSSL error queue, which
// is then emptied so that it cannot leak into a later, unrelated report.
std::string takeOpenSSLReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

Result<std::string> RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t done = 0;
  // RAND_bytes takes an int count; larger requests are drawn in pieces.
  while (done < n) {
    const std::size_t piece = std::min<std::size_t>(n - done, INT_MAX);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), static_cast<int>(piece)) != 1) {
      return MakeError("random bytes: " + takeOpenSSLReason());
    }
    done += piece;
  }
  return out;
}

void InitOpenSSL() { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr); }

}  // namespace quenara::platform::crypto
