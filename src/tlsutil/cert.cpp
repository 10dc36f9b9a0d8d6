/*
 * Decides at start-up whether the certificate and key on disk can be used, and writes a
 * self-signed pair when one is missing and the caller allows it. PrepareCertificate leads: it
 * inspects an existing pair, or has EnsureCertificate make one and then reads that back through
 * the same inspection. Generation goes from cleaned host texts through a fresh key, a random
 * serial and a signed X509 object to PEM text in memory, and from there to the certificate file
 * and then the key file. The address parsers near the top settle whether a host becomes an IP
 * entry or a DNS name.
 */
#include "tlsutil/cert.hpp"

#include <openssl/bn.h>
#include <openssl/encoder.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/os/file.hpp"
#include "tlsutil/load.hpp"
#include "tlsutil/ossl.hpp"

namespace quenara::tlsutil {

namespace {

namespace fs = std::filesystem;
using std::chrono::sys_seconds;

constexpr std::string_view kOrganization = "Quenara Upload";
constexpr std::string_view kCommonName = "quenara-upload-local";
// Lets a client whose clock runs up to an hour behind accept a certificate made a moment ago.
constexpr std::chrono::hours kBackdate{1};
constexpr std::chrono::hours kLifetime{8760};  // 365 days, not a calendar year
constexpr std::size_t kSerialBytes = 16;       // serials below 2^128

// ---- host lists -----------------------------------------------------------

// Drops empty texts and repeats (exact comparison), keeping first-seen order.
std::vector<std::string> cleanHosts(const std::vector<std::string>& hosts) {
  std::vector<std::string> out;
  for (const std::string& host : hosts) {
    if (host.empty() || std::find(out.begin(), out.end(), host) != out.end()) continue;
    out.push_back(host);
  }
  return out;
}

// The four IPv4 bytes of an interface address: 4 bytes, or 16 in the
// IPv4-mapped form (::ffff:a.b.c.d).
std::optional<std::array<std::uint8_t, 4>> ipv4Bytes(const std::vector<std::uint8_t>& ip) {
  static constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  std::size_t start = 0;
  // A 16-byte address without the mapped prefix falls through to the size test and gives nothing,
  // so ::1 is not mistaken for 0.0.0.1.
  if (ip.size() == 16 && std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), ip.begin())) {
    start = 12;
  } else if (ip.size() != 4) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 4> out{};
  std::copy_n(ip.begin() + static_cast<std::ptrdiff_t>(start), 4, out.begin());
  return out;
}

std::string dotted(const std::array<std::uint8_t, 4>& ip) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", unsigned{ip[0]}, unsigned{ip[1]}, unsigned{ip[2]}, unsigned{ip[3]});
  return buf;
}

// Dotted decimal only: four fields of one to three digits, each at most 255,
// without leading zeros.
std::optional<std::array<std::uint8_t, 4>> parseIPv4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  for (std::size_t field = 0; field < 4; ++field) {
    if (field > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    std::size_t n = 0;
    unsigned value = 0;
    // Stopping after four digits keeps the value at 9999 or less, so a long run of digits cannot
    // overflow and wrap back into range; the fourth digit is read only to trip the n > 3 test.
    for (; n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9'; ++n) {
      value = value * 10 + static_cast<unsigned>(s[n] - '0');
    }
    // The field has not been removed from s yet, so s[0] is its first digit: "0" passes, "010"
    // does not.
    if (n == 0 || n > 3 || value > 255 || (n > 1 && s[0] == '0')) return std::nullopt;
    out[field] = static_cast<std::uint8_t>(value);
    s.remove_prefix(n);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

// Returns -1 for a character that is not a hex digit, which is how the group loop in parseIPv6
// finds the end of a group.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// IPv6 text: up to eight groups of one to four hex digits, one "::" for a run
// of zero groups, an optional dotted IPv4 tail; no zone.
std::optional<std::array<std::uint8_t, 16>> parseIPv6(std::string_view s) {
  // Starts as all zeros, so a bare "::" can be returned as it stands.
  std::array<std::uint8_t, 16> ip{};
  std::optional<std::size_t> ellipsis;  // where "::" stands, in bytes
  std::size_t i = 0;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return ip;
  }
  while (i < 16) {
    std::size_t n = 0;
    unsigned group = 0;
    for (; n < s.size() && hexValue(s[n]) >= 0; ++n) {
      // A fifth digit is refused before it is added, so a group stays within 16 bits.
      if (n == 4) return std::nullopt;
      group = group * 16 + static_cast<unsigned>(hexValue(s[n]));
    }
    // An empty group is refused here, which catches a single leading colon (":1") and three colons
    // in a row.
    if (n == 0) return std::nullopt;
    if (n < s.size() && s[n] == '.') {  // an IPv4 tail fills the last four bytes
      // Without "::" the tail must follow exactly six groups, at byte 12; with it, the tail may
      // come earlier but must still fit.
      if ((!ellipsis && i != 12) || i + 4 > 16) return std::nullopt;
      // s still begins at the digits just read as hex, so the tail is parsed again from its first
      // field and the hex value is dropped.
      const auto v4 = parseIPv4(s);
      if (!v4) return std::nullopt;
      std::copy(v4->begin(), v4->end(), ip.begin() + static_cast<std::ptrdiff_t>(i));
      i += 4;
      s = {};
      break;
    }
    ip[i] = static_cast<std::uint8_t>(group >> 8);
    ip[i + 1] = static_cast<std::uint8_t>(group & 0xff);
    i += 2;
    s.remove_prefix(n);
    if (s.empty()) break;
    // A lone colon at the end ("1:") is refused, which also guarantees that a character is left
    // for the s[0] test after the colon is removed.
    if (s[0] != ':' || s.size() == 1) return std::nullopt;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis) return std::nullopt;
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  // Text left over once 16 bytes are filled, such as a ninth group, is an error.
  if (!s.empty()) return std::nullopt;
  if (i < 16) {
    if (!ellipsis) return std::nullopt;
    const std::size_t gap = 16 - i;
    // Moves the groups after "::" to the end of the address, last byte first because source and
    // target can overlap. For "fe80::1", i is 4, the ellipsis is at 2 and the gap is 12: bytes 3
    // and 2 go to 15 and 14, then bytes 2 to 13 are zeroed. When "::" ends the text, nothing moves
    // and only the fill runs.
    for (std::size_t j = i; j-- > *ellipsis;) ip[j + gap] = ip[j];
    std::fill_n(ip.begin() + static_cast<std::ptrdiff_t>(*ellipsis), gap, std::uint8_t{0});
  } else if (ellipsis) {
    return std::nullopt;  // "::" must stand for at least one group
  }
  return ip;
}

// The bytes of a subject-alternative-name IP entry for `host`, or nothing
// when `host` is not an IP address. IPv4-mapped IPv6 addresses are written as
// IPv4, which is how a client connecting over IPv4 compares them.
std::optional<std::vector<std::uint8_t>> sanIPBytes(std::string_view host) {
  if (const auto v4 = parseIPv4(host)) return std::vector<std::uint8_t>(v4->begin(), v4->end());
  const auto v6 = parseIPv6(host);
  if (!v6) return std::nullopt;
  std::vector<std::uint8_t> bytes(v6->begin(), v6->end());
  if (const auto mapped = ipv4Bytes(bytes)) return std::vector<std::uint8_t>(mapped->begin(), mapped->end());
  return bytes;
}

// ---- times ----------------------------------------------------------------

std::string formatDate(sys_seconds t) {
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

// RFC 3339 in UTC to the second: 2006-01-02T15:04:05Z.
std::string formatRFC3339(sys_seconds t) {
  // floor rounds towards the past even before 1970, so the time of day taken from the difference
  // is never negative.
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::hh_mm_ss hms{t - day};
  char buf[16];
  std::snprintf(buf, sizeof buf, "T%02d:%02d:%02dZ", static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return formatDate(t) + buf;
}

// ---- building the certificate ---------------------------------------------

Error openSSLFailure() { return MakeError(ossl::TakeReason()); }

// Generated certificates all share one issuer name, so the random serial is what tells a new one
// from its predecessor.
Result<ossl::Bignum> randomSerial() {
  std::array<unsigned char, kSerialBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return MakeError("random bytes: " + ossl::TakeReason());
  }
  ossl::Bignum serial(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  if (!serial) return openSSLFailure();
  return serial;
}

// Ties an OpenSSL object to its own free function, so that the early returns below release
// whatever was built so far.
template <class T, auto Free>
using Owned = std::unique_ptr<T, ossl::Deleter<Free>>;

// The subject-alternative-name extension: every DNS name, then every IP
// address, each list in host order.
Status addAltNames(X509* cert, const std::vector<std::string>& hosts) {
  Owned<GENERAL_NAMES, GENERAL_NAMES_free> names(sk_GENERAL_NAME_new_null());
  if (!names) return openSSLFailure();
  // Takes over the value in every outcome: it is freed here when no name can be made, belongs to
  // the name after GENERAL_NAME_set0_value, and goes with the name if the list refuses it. Callers
  // must not free it afterwards.
  auto push = [&names](int type, ASN1_STRING* value) -> bool {
    Owned<GENERAL_NAME, GENERAL_NAME_free> name(GENERAL_NAME_new());
    if (!name) {
      ASN1_STRING_free(value);
      return false;
    }
    GENERAL_NAME_set0_value(name.get(), type, value);
    if (sk_GENERAL_NAME_push(names.get(), name.get()) <= 0) return false;
    name.release();  // now owned by the list
    return true;
  };
  // Copies the bytes into a new string that the caller owns, or returns null; the result goes
  // straight to push.
  auto makeString = [](int type, const void* data, std::size_t size) -> ASN1_STRING* {
    Owned<ASN1_STRING, ASN1_STRING_free> s(ASN1_STRING_type_new(type));
    if (!s || ASN1_STRING_set(s.get(), data, static_cast<int>(size)) != 1) return nullptr;
    return s.release();
  };

  for (const std::string& host : hosts) {
    if (sanIPBytes(host)) continue;
    // IA5String holds ASCII only, and one host outside it fails the whole certificate instead of
    // being left out. The cast matters where char is signed: byte 0xC3 would otherwise compare as
    // negative and pass.
    if (std::any_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      return MakeError("\"" + host + "\" cannot be encoded as an IA5String");
    }
    ASN1_STRING* dns = makeString(V_ASN1_IA5STRING, host.data(), host.size());
    if (dns == nullptr || !push(GEN_DNS, dns)) return openSSLFailure();
  }
  for (const std::string& host : hosts) {
    const auto ip = sanIPBytes(host);
    if (!ip) continue;
    ASN1_STRING* octets = makeString(V_ASN1_OCTET_STRING, ip->data(), ip->size());
    if (octets == nullptr || !push(GEN_IPADD, octets)) return openSSLFailure();
  }
  // The list is encoded into the certificate, so names still owns and frees its own copy. The 0
  // leaves the extension non-critical, as suits a certificate whose subject is not empty.
  if (X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1) return openSSLFailure();
  return Status{};
}

// Key usage, extended key usage and basic constraints of a TLS server leaf.
Status addUsage(X509* cert) {
  Owned<ASN1_BIT_STRING, ASN1_BIT_STRING_free> usage(ASN1_BIT_STRING_new());
  // The 1 before X509V3_ADD_DEFAULT marks the extension critical: a client that cannot process it
  // has to reject the certificate. Basic constraints below are marked the same way.
  if (!usage || ASN1_BIT_STRING_set_bit(usage.get(), 0, 1) != 1 ||  // digitalSignature
      ASN1_BIT_STRING_set_bit(usage.get(), 2, 1) != 1 ||             // keyEncipherment
      X509_add1_ext_i2d(cert, NID_key_usage, usage.get(), 1, X509V3_ADD_DEFAULT) != 1) {
    return openSSLFailure();
  }

  Owned<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free> extended(sk_ASN1_OBJECT_new_null());
  // OBJ_nid2obj returns an entry of OpenSSL's built-in table, so it needs no free of its own, and
  // freeing the list does it no harm.
  if (!extended || sk_ASN1_OBJECT_push(extended.get(), OBJ_nid2obj(NID_server_auth)) <= 0 ||
      X509_add1_ext_i2d(cert, NID_ext_key_usage, extended.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return openSSLFailure();
  }

  // Not a CA, no path length limit.
  Owned<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free> constraints(BASIC_CONSTRAINTS_new());
  if (!constraints || X509_add1_ext_i2d(cert, NID_basic_constraints, constraints.get(), 1, X509V3_ADD_DEFAULT) != 1) {
    return openSSLFailure();
  }
  return Status{};
}

// ASN1_TIME_set chooses the encoding by year: UTCTime up to 2049, GeneralizedTime from 2050.
Status setTime(ASN1_TIME* field, sys_seconds t) {
  if (ASN1_TIME_set(field, static_cast<std::time_t>(t.time_since_epoch().count())) == nullptr) return openSSLFailure();
  return Status{};
}

// The self-signed certificate for `hosts`, signed with `key`.
Result<ossl::X509Ptr> createCertificate(const std::vector<std::string>& hosts, const BIGNUM* serial, EVP_PKEY* key,
                                        const Clock& now) {
  ossl::X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) == nullptr) {
    return openSSLFailure();
  }

  // Points into the certificate, which keeps ownership, so the entries added below change the
  // certificate directly.
  X509_NAME* subject = X509_get_subject_name(cert.get());
  const std::pair<int, std::string_view> attributes[] = {{NID_organizationName, kOrganization},
                                                          {NID_commonName, kCommonName}};
  for (const auto& [nid, text] : attributes) {
    if (X509_NAME_add_entry_by_NID(subject, nid, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()), -1, 0) != 1) {
      return openSSLFailure();
    }
  }
  // The name is copied, so this has to come after the loop has filled the subject. Equal subject
  // and issuer mark the certificate as self-issued.
  if (X509_set_issuer_name(cert.get(), subject) != 1) return openSSLFailure();

  // The clock is read once for each end of the validity.
  if (Status s = setTime(X509_getm_notBefore(cert.get()), std::chrono::floor<std::chrono::seconds>(now()) - kBackdate);
      !s.ok()) {
    return std::move(s).error();
  }
  if (Status s = setTime(X509_getm_notAfter(cert.get()), std::chrono::floor<std::chrono::seconds>(now()) + kLifetime);
      !s.ok()) {
    return std::move(s).error();
  }

  if (X509_set_pubkey(cert.get(), key) != 1) return openSSLFailure();
  if (Status s = addUsage(cert.get()); !s.ok()) return std::move(s).error();
  if (Status s = addAltNames(cert.get(), hosts); !s.ok()) return std::move(s).error();
  // Signing comes last because the signature covers all the fields set above; a later change would
  // invalidate it. X509_sign returns the signature's size, so success is any positive number.
  if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) return openSSLFailure();
  return cert;
}

// ---- files ----------------------------------------------------------------

// A path that can be examined (stat succeeds) counts as present.
bool present(const std::string& path) {
  std::error_code ec;
  return fs::exists(platform::os::PathFromUtf8(path), ec) && !ec;
}

// The PEM text held by a memory BIO.
std::string_view bioText(BIO* bio) {
  char* data = nullptr;
  // The view points into the BIO's own buffer: it holds only while the BIO lives and nothing more
  // is written to it.
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string_view(data, static_cast<std::size_t>(n)) : std::string_view();
}

}  // namespace

std::string CertInfo::Summary() const {
  std::string names;
  if (DNSNames.empty()) {
    names = Subject;
  } else {
    for (const std::string& name : DNSNames) {
      if (!names.empty()) names += ", ";
      names += name;
    }
  }
  return names + " (valid until " + formatDate(NotAfter) + ")";
}

std::vector<std::string> collectLANHosts(const Result<std::vector<platform::os::NetworkInterface>>& interfaces) {
  std::vector<std::string> hosts{"localhost", "127.0.0.1"};
  if (!interfaces.ok()) return hosts;
  for (const platform::os::NetworkInterface& ni : *interfaces) {
    if (!ni.up || ni.loopback) continue;
    for (const platform::os::InterfaceAddress& address : ni.addresses) {
      // Addresses with no IPv4 form are passed over, so plain IPv6 addresses never reach the
      // certificate by this route.
      if (const auto v4 = ipv4Bytes(address.ip)) hosts.push_back(dotted(*v4));
    }
  }
  // Removes an address that two interfaces report. First-seen order keeps the two fixed names in
  // front.
  return cleanHosts(hosts);
}

std::vector<std::string> CollectLANHosts() { return collectLANHosts(platform::os::ListInterfaces()); }

Status EnsureCertificate(const std::string& certPath, const std::string& keyPath, const std::vector<std::string>& hosts,
                         const Clock& now) {
  fs::path dir = platform::os::PathFromUtf8(certPath).parent_path();
  // A bare file name such as "cert.pem" has an empty parent path, so the current folder stands in
  // for it.
  if (dir.empty()) dir = ".";
  if (Status s = platform::os::MakeDirAll(dir, static_cast<fs::perms>(0755)); !s.ok()) return s;
  // One file alone is not enough: a newly generated key cannot match an old certificate, nor the
  // reverse, so both are made anew.
  if (present(certPath) && present(keyPath)) return Status{};

  std::vector<std::string> names = cleanHosts(hosts);
  // Guarantees at least one entry in the alternative names, which clients check instead of the
  // common name.
  if (names.empty()) names = {"localhost", "127.0.0.1"};

  ossl::Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return MakeError("generate key: " + ossl::TakeReason());

  Result<ossl::Bignum> serial = randomSerial();
  if (!serial.ok()) return std::move(serial).error();

  Result<ossl::X509Ptr> cert = createCertificate(names, serial->get(), key.get(), now);
  if (!cert.ok()) return Wrap("create certificate", std::move(cert).error());

  // The PEM text is complete in memory before the file is touched, so a failure to encode the
  // certificate leaves an existing file as it was.
  ossl::Bio certPEM(BIO_new(BIO_s_mem()));
  if (!certPEM || PEM_write_bio_X509(certPEM.get(), cert->get()) != 1) return openSSLFailure();
  if (Status s = platform::os::WriteWholeFile(platform::os::PathFromUtf8(certPath), bioText(certPEM.get()),
                                              {.read_write = true, .perms = 0666, .owner_only = false, .report_close = false}); !s.ok()) return s;

  // SEC 1 DER in an "EC PRIVATE KEY" block, built in memory that is wiped when freed.
  ossl::Bio keyPEM(BIO_new(BIO_s_secmem()));
  std::unique_ptr<OSSL_ENCODER_CTX, ossl::Deleter<OSSL_ENCODER_CTX_free>> encoder(
      OSSL_ENCODER_CTX_new_for_pkey(key.get(), EVP_PKEY_KEYPAIR, "PEM", "type-specific", nullptr));
  // OpenSSL can return a context even when no encoder fits the key and format, so the count has to
  // be checked besides the pointer.
  if (!keyPEM || !encoder || OSSL_ENCODER_CTX_get_num_encoders(encoder.get()) == 0 ||
      OSSL_ENCODER_to_bio(encoder.get(), keyPEM.get()) != 1) {
    return MakeError("encode private key: " + ossl::TakeReason());
  }
  // The key is kept from everyone but the server's user before a byte of it
  // is written.
  return platform::os::WriteWholeFile(platform::os::PathFromUtf8(keyPath), bioText(keyPEM.get()),
                                      {.read_write = false, .perms = 0600, .owner_only = true, .report_close = true});
}

Prepared PrepareCertificate(const std::string& certPath, const std::string& keyPath, bool autoGenerate,
                            const std::vector<std::string>& hosts, const Clock& now) {
  if (present(certPath) && present(keyPath)) {
    Result<CertInfo> info = InspectCertificate(certPath, keyPath);
    if (!info.ok()) return Prepared{std::move(info).error(), std::nullopt};
    info->CustomCert = true;
    // The clock keeps its full precision here: with NotAfter at 12:00:00, exactly 12:00:00 still
    // passes and any fraction of a second later has expired.
    if (now() > info->NotAfter) {
      return Prepared{MakeError("certificate expired on " + formatRFC3339(info->NotAfter)), std::move(*info)};
    }
    return Prepared{Status{}, std::move(*info)};
  }
  if (!autoGenerate) {
    return Prepared{MakeError("TLS certificate not found at " + certPath + " and " + keyPath +
                              " (set tls_auto_generate: true or copy cert files)"),
                    std::nullopt};
  }
  // EnsureCertificate tests for the files again, so a pair that has appeared since the check above
  // is kept, not overwritten.
  if (Status s = EnsureCertificate(certPath, keyPath, hosts, now); !s.ok()) return Prepared{std::move(s), std::nullopt};
  // Reading the files back proves that they parse and that the key belongs to the certificate, and
  // it fills the description from what is really on disk.
  Result<CertInfo> info = InspectCertificate(certPath, keyPath);
  if (!info.ok()) return Prepared{std::move(info).error(), std::nullopt};
  return Prepared{Status{}, std::move(*info)};
}

}  // namespace quenara::tlsutil
