#pragma once

// Internal to this folder: owning handles for OpenSSL objects and the text of
// OpenSSL's error queue. Not part of the tlsutil interface.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <string_view>

namespace quenara::tlsutil::ossl {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

// The reason of the oldest error in this thread's OpenSSL error queue (the
// innermost, most specific one), or `fallback` when the queue is empty. The
// queue is emptied so that nothing leaks into a later, unrelated report.
inline std::string TakeReason(std::string_view fallback = "unknown error") {
  const unsigned long code = ERR_peek_error();
  std::string text(fallback);
  if (code != 0) {
    if (const char* reason = ERR_reason_error_string(code)) {
      text = reason;
    } else {
      char buf[256];
      ERR_error_string_n(code, buf, sizeof buf);
      text = buf;
    }
  }
  ERR_clear_error();
  return text;
}

}  // namespace quenara::tlsutil::ossl
