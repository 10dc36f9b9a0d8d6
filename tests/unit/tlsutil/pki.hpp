/*
 * Builds test material in steps: NewKey makes a key, MakeCert signs a certificate for it, and the
 * encoders turn either into DER or PEM text that WriteText can store. Key and Cert own their
 * OpenSSL objects, while the functions take raw pointers that they borrow for the call. Results
 * travel as std::string, which may hold zero bytes, so DER and PEM can be joined, cut or altered
 * by a test before use. Helpers that return a value report trouble with EXPECT, since the ASSERT
 * macros need a void function.
 */
#pragma once

// Key and certificate material for the tlsutil tests, made with OpenSSL in the
// test itself, and a temporary folder.

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tlsutil/ossl.hpp"
#include "unit/support/temp_dir.hpp"

namespace quenara::tlsutil::testing {

namespace fs = std::filesystem;

using Key = std::unique_ptr<EVP_PKEY, ossl::Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, ossl::Deleter<X509_free>>;

// A temporary folder whose `/` gives a file path in it as text.
class TempDir : public quenara::testing::TempDir {
 public:
  TempDir() : quenara::testing::TempDir("quenara-tls-test-") {}
  std::string operator/(const std::string& name) const { return (path() / name).string(); }
};

// Missing parent folders are created, so `path` may lie deeper than the temporary folder. Binary
// mode keeps Windows from changing line ends or DER bytes, and an existing file is replaced. The
// stream closes on return, so the content can be read after the call.
inline void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "EC" (P-256), "RSA" (2048 bits), "ED25519" or "X25519".
inline Key NewKey(const std::string& type) {
  Key key;
  if (type == "EC") {
    key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  } else if (type == "RSA") {
    // The call takes variable arguments and reads the size back as size_t, so a plain int literal
    // would have the wrong type. For "EC" the extra argument is the curve name instead; the types
    // in the last branch take none.
    key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
  } else {
    key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, type.c_str()));
  }
  EXPECT_TRUE(key) << type;
  return key;
}

// The private key encoded as `output` ("PEM" or "DER"): `structure`
// "type-specific" gives PKCS #1 for RSA and SEC 1 for EC; "PrivateKeyInfo"
// gives PKCS #8. `compressed` stores an EC public point in compressed form.
inline std::string EncodeKey(EVP_PKEY* key, const char* output, const char* structure, bool compressed = false) {
  if (compressed) {
    // The format is a setting of the key itself, not of the encoder, so it must be set before the
    // encoder context is made. For P-256 the point shrinks from 65 bytes (04, X, Y) to 33 (02 or
    // 03, X).
    EXPECT_EQ(EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "compressed"), 1);
  }
  std::unique_ptr<OSSL_ENCODER_CTX, ossl::Deleter<OSSL_ENCODER_CTX_free>> ctx(
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, output, structure, nullptr));
  // A null pointer tells OpenSSL to allocate the buffer. It then belongs to the caller and is
  // released with OPENSSL_free once copied.
  unsigned char* data = nullptr;
  size_t size = 0;
  EXPECT_TRUE(ctx && OSSL_ENCODER_to_data(ctx.get(), &data, &size) == 1) << structure;
  std::string out(reinterpret_cast<const char*>(data), size);
  OPENSSL_free(data);
  if (compressed) {
    // Puts the key back to the uncompressed form, because callers reuse one key and its later
    // encodings would otherwise be compressed too.
    EXPECT_EQ(EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed"), 1);
  }
  return out;
}

inline std::string KeyPEM(EVP_PKEY* key, const char* structure, bool compressed = false) {
  return EncodeKey(key, "PEM", structure, compressed);
}

inline std::string KeyDER(EVP_PKEY* key, const char* structure) { return EncodeKey(key, "DER", structure); }

// A PEM block of any type around any bytes.
inline std::string PemBlock(const std::string& type, const std::string& bytes) {
  ossl::Bio bio(BIO_new(BIO_s_mem()));
  // The empty header string leaves out lines such as "Proc-Type". The bytes are not checked
  // against the type, which lets a test label garbage as a certificate.
  PEM_write_bio(bio.get(), type.c_str(), "", reinterpret_cast<const unsigned char*>(bytes.data()),
                static_cast<long>(bytes.size()));
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// Counts seconds since 1970 in UTC: 2031-01-02 00:00 is day 22281, so the result is 22281 * 86400
// = 1925078400.
inline std::time_t ToTimeT(std::chrono::sys_seconds t) {
  return static_cast<std::time_t>(t.time_since_epoch().count());
}

// Callers fill this by position, so a new field belongs at the end; moving one would shift their
// arguments.
struct CertParams {
  std::string commonName{};
  std::vector<std::string> dnsNames{};
  std::chrono::sys_seconds notAfter{};
  // Borrowed, and needed only while MakeCert runs.
  EVP_PKEY* issuerKey = nullptr;  // null: self-signed
  std::string issuerName{};       // common name of the issuer when not self-signed
  bool ca = false;
};

// `key` becomes the certificate's public key and, without an issuer key, also signs it. An X25519
// key cannot sign, so it needs an issuer key here.
inline Cert MakeCert(EVP_PKEY* key, const CertParams& params) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  auto name = [](const std::string& cn) {
    X509_NAME* n = X509_NAME_new();
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    return n;
  };
  X509_NAME* subject = name(params.commonName);
  X509_NAME* issuer = name(params.issuerKey != nullptr ? params.issuerName : params.commonName);
  // OpenSSL copies both names, so the originals are freed right after. The same holds for the
  // extensions added below.
  X509_set_subject_name(cert.get(), subject);
  X509_set_issuer_name(cert.get(), issuer);
  X509_NAME_free(subject);
  X509_NAME_free(issuer);
  // The validity period starts 30 days before its end: an end of 2031-01-02 gives a start of
  // 2030-12-03.
  ASN1_TIME_set(X509_getm_notBefore(cert.get()), ToTimeT(params.notAfter - std::chrono::hours(24 * 30)));
  ASN1_TIME_set(X509_getm_notAfter(cert.get()), ToTimeT(params.notAfter));
  X509_set_pubkey(cert.get(), key);
  if (params.ca) {
    X509_EXTENSION* bc = X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE");
    X509_add_ext(cert.get(), bc, -1);
    X509_EXTENSION_free(bc);
  }
  if (!params.dnsNames.empty()) {
    std::string san;
    for (const auto& dns : params.dnsNames) san += (san.empty() ? "DNS:" : ",DNS:") + dns;
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str());
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  EVP_PKEY* signer = params.issuerKey != nullptr ? params.issuerKey : key;
  // Ed25519 has its hashing built in, and OpenSSL refuses a separate digest for it, so null is
  // passed. The signer's type decides, not that of the certified key.
  const EVP_MD* md = EVP_PKEY_is_a(signer, "ED25519") == 1 ? nullptr : EVP_sha256();
  EXPECT_GT(X509_sign(cert.get(), signer, md), 0);
  return cert;
}

inline std::string CertDER(X509* cert) {
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert, &der);
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

inline std::string CertPEM(X509* cert) { return PemBlock("CERTIFICATE", CertDER(cert)); }

// Reads the first certificate in the text and gives a null Cert when none can be read. The BIO
// uses the text in place without copying it, which is fine as both last until the return.
inline Cert ParseCertPEM(const std::string& pem) {
  ossl::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

}  // namespace quenara::tlsutil::testing
