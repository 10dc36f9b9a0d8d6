#include "tlsutil/load.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/pem.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/os/os.hpp"
#include "tlsutil/ossl.hpp"

namespace quenara::tlsutil {

namespace {

namespace fs = std::filesystem;

Error systemError(std::string_view op, const std::string& path, int err) {
  const std::error_code code(err, std::generic_category());
  return MakeError(std::string(op) + " " + path + ": " + SystemText(code), code);
}

// Text that is wiped from memory when it goes (the key file's contents).
class WipedText {
 public:
  WipedText() = default;
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { OPENSSL_cleanse(text_.data(), text_.size()); }

  std::string& str() { return text_; }

 private:
  std::string text_;
};

// Reads the whole file at `path` (UTF-8) into `out`, without stdio buffering
// so that no copy of the contents stays behind in a stream buffer.
Status readFile(const std::string& path, std::string& out) {
  const fs::path p = platform::os::PathFromUtf8(path);
  errno = 0;
  std::FILE* f = platform::os::OpenFile(p, "rb");
  if (f == nullptr) return systemError("open", path, errno);
  std::setvbuf(f, nullptr, _IONBF, 0);
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  if (!ec && size < (std::uintmax_t{1} << 24)) out.reserve(static_cast<std::size_t>(size) + 1);

  std::array<char, 16 * 1024> chunk{};
  int err = 0;
  for (;;) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
    out.append(chunk.data(), n);
    if (n < chunk.size()) {
      if (std::ferror(f) != 0) err = errno != 0 ? errno : EIO;
      break;
    }
  }
  OPENSSL_cleanse(chunk.data(), chunk.size());
  std::fclose(f);
  if (err != 0) return systemError("read", path, err);
  return Status{};
}

// Walks the PEM blocks of a text in order. Text outside blocks is skipped, and
// so is a block that is malformed inside; the walk ends where no further
// "-----BEGIN" line follows. The current block's bytes are wiped when the
// reader moves on or goes.
class PemReader {
 public:
  explicit PemReader(std::string_view text)
      : bio_(text.size() <= static_cast<std::size_t>(INT_MAX)
                 ? BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))
                 : nullptr) {}
  PemReader(const PemReader&) = delete;
  PemReader& operator=(const PemReader&) = delete;
  ~PemReader() { release(); }

  // Moves to the next well-formed block; false at the end.
  bool Next() {
    release();
    while (bio_ && BIO_pending(bio_.get()) > 0) {
      const auto before = BIO_pending(bio_.get());
      if (PEM_read_bio_ex(bio_.get(), &name_, &header_, &data_, &len_, PEM_FLAG_SECURE) == 1) {
        ERR_clear_error();
        return true;
      }
      release();
      const unsigned long err = ERR_peek_last_error();
      ERR_clear_error();
      // No further start line, or nothing consumed: the walk is over.
      if (ERR_GET_REASON(err) == PEM_R_NO_START_LINE || BIO_pending(bio_.get()) >= before) return false;
    }
    return false;
  }

  std::string_view Type() const { return name_ != nullptr ? std::string_view(name_) : std::string_view(); }
  std::string_view Header() const { return header_ != nullptr ? std::string_view(header_) : std::string_view(); }
  const unsigned char* Data() const { return data_; }
  std::size_t Size() const { return len_ > 0 ? static_cast<std::size_t>(len_) : 0; }

 private:
  void release() {
    OPENSSL_secure_free(name_);
    OPENSSL_secure_free(header_);
    if (data_ != nullptr) OPENSSL_secure_clear_free(data_, Size());
    name_ = nullptr;
    header_ = nullptr;
    data_ = nullptr;
    len_ = 0;
  }

  ossl::Bio bio_;
  char* name_ = nullptr;
  char* header_ = nullptr;
  unsigned char* data_ = nullptr;
  long len_ = 0;
};

std::chrono::sys_seconds toSysSeconds(const std::tm& t) {
  using namespace std::chrono;
  const year_month_day ymd{year{t.tm_year + 1900}, month{static_cast<unsigned>(t.tm_mon + 1)},
                           day{static_cast<unsigned>(t.tm_mday)}};
  return sys_days{ymd} + hours{t.tm_hour} + minutes{t.tm_min} + seconds{t.tm_sec};
}

// One DER certificate: the whole of `der`, with readable validity times.
Result<ossl::X509Ptr> parseCertificate(const unsigned char* der, std::size_t size) {
  if (size > static_cast<std::size_t>(LONG_MAX)) return MakeError("certificate too large");
  const unsigned char* p = der;
  ossl::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(size)));
  if (!cert) return MakeError(ossl::TakeReason("malformed certificate"));
  ERR_clear_error();
  if (p != der + size) return MakeError("trailing data after certificate");
  std::tm tm{};
  if (ASN1_TIME_to_tm(X509_get0_notBefore(cert.get()), &tm) != 1 ||
      ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &tm) != 1) {
    ERR_clear_error();
    return MakeError("malformed validity time");
  }
  return cert;
}

// Decodes a DER private key of the given syntax; null when the bytes are not
// one such key or carry anything after it. Never asks for a passphrase.
ossl::Pkey decodeKey(const unsigned char* der, std::size_t size, const char* structure, const char* keyType) {
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<OSSL_DECODER_CTX, ossl::Deleter<OSSL_DECODER_CTX_free>> ctx(
      OSSL_DECODER_CTX_new_for_pkey(&raw, "DER", structure, keyType, EVP_PKEY_KEYPAIR, nullptr, nullptr));
  const unsigned char* p = der;
  std::size_t left = size;
  const bool decoded = ctx && OSSL_DECODER_from_data(ctx.get(), &p, &left) == 1;
  ossl::Pkey key(raw);
  ERR_clear_error();
  if (!decoded || left != 0) return nullptr;
  return key;
}

// The key of a key file's first block. `usable` is false for a PKCS #8 key
// of a kind that has no certificate public key to compare with here.
struct ParsedKey {
  ossl::Pkey key;
  bool usable = true;
};

// `encrypted` only words the failure: a passphrase-protected key cannot be
// used, and saying so helps more than "invalid".
Result<ParsedKey> parseKey(std::string_view type, bool encrypted, const unsigned char* der, std::size_t size) {
  auto why = [encrypted](const char* invalid) {
    return std::string(encrypted ? "encrypted private keys are not supported" : invalid);
  };
  if (type == "RSA PRIVATE KEY") {
    ossl::Pkey key = decodeKey(der, size, "type-specific", "RSA");
    if (!key) return MakeError(why("invalid PKCS #1 RSA private key"));
    return ParsedKey{std::move(key)};
  }
  if (type == "PRIVATE KEY") {
    ossl::Pkey key = decodeKey(der, size, "PrivateKeyInfo", nullptr);
    if (!key) return MakeError(why("invalid PKCS #8 private key"));
    const bool usable = EVP_PKEY_is_a(key.get(), "EC") == 1 || EVP_PKEY_is_a(key.get(), "RSA") == 1 ||
                        EVP_PKEY_is_a(key.get(), "ED25519") == 1;
    return ParsedKey{std::move(key), usable};
  }
  ossl::Pkey key = decodeKey(der, size, "type-specific", "EC");
  if (!key) return MakeError("parse private key: " + why("invalid SEC 1 EC private key"));
  return ParsedKey{std::move(key)};
}

// The DER SubjectPublicKeyInfo of `key`'s public half. EC points are encoded
// uncompressed whatever form the file stored them in, so that one key always
// gives one encoding.
Result<std::string> publicKeyDER(EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "EC") == 1 &&
      EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed") != 1) {
    return MakeError("encode public key: " + ossl::TakeReason());
  }
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key, &der);
  if (n <= 0) return MakeError("encode public key: " + ossl::TakeReason());
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return out;
}

CertInfo describe(X509* leaf) {
  CertInfo info;
  // The last common name is the most specific one, as host name checks take it.
  const X509_NAME* subject = X509_get_subject_name(leaf);
  int last = -1;
  for (int i = -1; (i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) >= 0;) last = i;
  if (last >= 0) {
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last)));
    if (n >= 0) info.Subject.assign(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
  }

  std::unique_ptr<GENERAL_NAMES, ossl::Deleter<GENERAL_NAMES_free>> names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr)));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type != GEN_DNS) continue;
    const ASN1_STRING* dns = name->d.dNSName;
    info.DNSNames.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                               static_cast<std::size_t>(ASN1_STRING_length(dns)));
  }

  std::tm tm{};
  ASN1_TIME_to_tm(X509_get0_notAfter(leaf), &tm);  // readable: checked when parsed
  info.NotAfter = toSysSeconds(tm);
  ERR_clear_error();
  return info;
}

// Checks that the first PEM block of `keyPEM` is the private half of the
// leaf's public key. The key is parsed before the certificate's key is looked
// at, so a bad key is what gets reported.
Status keyMatchesCert(std::string_view keyPEM, X509* leaf) {
  PemReader reader(keyPEM);
  if (!reader.Next()) return MakeError("invalid private key PEM");
  const bool encrypted =
      reader.Type() == "ENCRYPTED PRIVATE KEY" || reader.Header().find("ENCRYPTED") != std::string_view::npos;
  Result<ParsedKey> parsed = parseKey(reader.Type(), encrypted, reader.Data(), reader.Size());
  if (!parsed.ok()) return std::move(parsed).error();

  ossl::Pkey certKey(X509_get_pubkey(leaf));
  ERR_clear_error();
  if (!certKey) return MakeError("certificate has no public key");

  Result<std::string> want = publicKeyDER(certKey.get());
  if (!want.ok()) return std::move(want).error();
  if (!parsed->usable) {
    return MakeError(std::string("encode public key: unsupported key type ") +
                     EVP_PKEY_get0_type_name(parsed->key.get()));
  }
  Result<std::string> got = publicKeyDER(parsed->key.get());
  if (!got.ok()) return std::move(got).error();
  if (*want != *got) return MakeError("private key does not match certificate");
  return Status{};
}

}  // namespace

Result<CertInfo> inspectCertificate(std::string_view certPEM, std::string_view keyPEM, const std::string& certPath) {
  ossl::X509Ptr leaf;
  PemReader reader(certPEM);
  while (reader.Next()) {
    if (reader.Type() != "CERTIFICATE") continue;
    Result<ossl::X509Ptr> cert = parseCertificate(reader.Data(), reader.Size());
    if (!cert.ok()) return Wrap("parse certificate", std::move(cert).error());
    if (!leaf) leaf = std::move(*cert);
  }
  if (!leaf) return MakeError("no certificate found in " + certPath);

  if (Status s = keyMatchesCert(keyPEM, leaf.get()); !s.ok()) return std::move(s).error();
  return describe(leaf.get());
}

Result<CertInfo> InspectCertificate(const std::string& certPath, const std::string& keyPath) {
  std::string certText;
  if (Status s = readFile(certPath, certText); !s.ok()) return Wrap("read cert", std::move(s).error());
  WipedText keyText;
  if (Status s = readFile(keyPath, keyText.str()); !s.ok()) return Wrap("read key", std::move(s).error());
  return inspectCertificate(certText, keyText.str(), certPath);
}

}  // namespace quenara::tlsutil
