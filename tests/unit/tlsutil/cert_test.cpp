#include "tlsutil/cert.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "unit/tlsutil/pki.hpp"

namespace quenara::tlsutil {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using platform::os::InterfaceAddress;
using platform::os::NetworkInterface;
using Bytes = std::vector<std::uint8_t>;

// 2026-03-04T05:06:07Z, and the generated certificate's end 8760 hours later.
constexpr std::chrono::sys_seconds kT = std::chrono::sys_days{2026y / 3 / 4} + 5h + 6min + 7s;
constexpr std::chrono::sys_seconds kGeneratedNotAfter = kT + 8760h;

Clock FixedClock(std::chrono::system_clock::time_point t) {
  return [t] { return t; };
}

const Bytes kV6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const Bytes kV6LinkLocal{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const Bytes kV4Mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3};

NetworkInterface Iface(std::string name, bool up, bool loopback, std::vector<Bytes> ips) {
  NetworkInterface ni{std::move(name), up, loopback, {}};
  for (Bytes& ip : ips) ni.addresses.push_back(InterfaceAddress{std::move(ip)});
  return ni;
}

TEST(TlsCollectLANHostsTest, KeepsIPv4OfUpNonLoopbackInterfacesOnceInOrder) {
  using Listing = Result<std::vector<NetworkInterface>>;
  struct Case {
    const char* name;
    Listing listing;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"listing fails", Listing(MakeError("route ip+net: no access")), {"localhost", "127.0.0.1"}},
      {"no interface", Listing(std::vector<NetworkInterface>{}), {"localhost", "127.0.0.1"}},
      {"only down, loopback and IPv6-only interfaces",
       Listing(std::vector<NetworkInterface>{
           Iface("lo", true, true, {{127, 0, 0, 1}, {127, 0, 1, 1}, kV6Loopback}),
           Iface("eth0", false, false, {{10, 0, 0, 9}}),
           Iface("wlan0", true, false, {kV6LinkLocal}),
       }),
       {"localhost", "127.0.0.1"}},
      {"IPv4 and IPv4-mapped addresses in interface order",
       Listing(std::vector<NetworkInterface>{
           Iface("wlan0", true, false, {kV6LinkLocal, {192, 168, 1, 10}}),
           Iface("eth1", true, false, {kV4Mapped, {172, 16, 0, 1}}),
       }),
       {"localhost", "127.0.0.1", "192.168.1.10", "10.1.2.3", "172.16.0.1"}},
      {"repeats keep their first place",
       Listing(std::vector<NetworkInterface>{
           Iface("eth0", true, false, {{192, 168, 1, 10}}),
           Iface("eth1", true, false, {{10, 0, 0, 2}, {192, 168, 1, 10}, {127, 0, 0, 1}}),
       }),
       {"localhost", "127.0.0.1", "192.168.1.10", "10.0.0.2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(collectLANHosts(c.listing), c.want) << c.name;
}

TEST(TlsCollectLANHostsTest, ThisMachineStartsWithTheLocalNamesWithoutRepeats) {
  const std::vector<std::string> hosts = CollectLANHosts();
  ASSERT_GE(hosts.size(), 2u);
  EXPECT_EQ(hosts[0], "localhost");
  EXPECT_EQ(hosts[1], "127.0.0.1");
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    EXPECT_FALSE(hosts[i].empty());
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(hosts[i], hosts[j]);
  }
}

TEST(CertInfoTest, Summary) {
  const std::chrono::sys_seconds end = std::chrono::sys_days{2027y / 1 / 9} + 23h + 59min + 59s;
  struct Case {
    CertInfo info;
    const char* want;
  };
  const Case cases[] = {
      {{"quenara-upload-local", {"localhost"}, end, true}, "localhost (valid until 2027-01-09)"},
      {{"photos.example", {"photos.example", "www.photos.example"}, end, true},
       "photos.example, www.photos.example (valid until 2027-01-09)"},
      {{"Only CN", {}, end, true}, "Only CN (valid until 2027-01-09)"},
      {{"", {}, end, true}, " (valid until 2027-01-09)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.info.Summary(), c.want);
}

// ---- the generated certificate ----

std::vector<std::string> AltDNSNames(X509* cert) {
  std::vector<std::string> out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
    if (n->type == GEN_DNS) {
      out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.dNSName)),
                       static_cast<std::size_t>(ASN1_STRING_length(n->d.dNSName)));
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

std::vector<Bytes> AltIPs(X509* cert) {
  std::vector<Bytes> out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
    if (n->type == GEN_IPADD) {
      const unsigned char* p = ASN1_STRING_get0_data(n->d.iPAddress);
      out.emplace_back(p, p + ASN1_STRING_length(n->d.iPAddress));
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

// Each attribute of a name as "short name=value", in order.
std::vector<std::string> NameEntries(const X509_NAME* name) {
  std::vector<std::string> out;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    const ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
    out.push_back(std::string(OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)))) + "=" +
                  std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)),
                              static_cast<std::size_t>(ASN1_STRING_length(v))));
  }
  return out;
}

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(EnsureCertificateTest, GeneratedCertificateFields) {
  struct Case {
    const char* name;
    std::vector<std::string> hosts;
    std::vector<std::string> wantDNS;
    std::vector<Bytes> wantIPs;
  };
  const Case cases[] = {
      {"mixed hosts, cleaned",
       {"", "localhost", "192.168.1.10", "", "quenara.lan", "localhost", "::1", "10.0.0.5", "::ffff:10.1.2.3",
        "01.2.3.4", "1.2.3", "fe80::1%eth0", "192.168.1.10"},
       {"localhost", "quenara.lan", "01.2.3.4", "1.2.3", "fe80::1%eth0"},
       {{192, 168, 1, 10}, kV6Loopback, {10, 0, 0, 5}, {10, 1, 2, 3}}},
      {"no hosts", {}, {"localhost"}, {{127, 0, 0, 1}}},
      {"only empty hosts", {"", ""}, {"localhost"}, {{127, 0, 0, 1}}},
  };
  std::vector<std::string> serials;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string certPath = dir / "tls/cert.pem";
    const std::string keyPath = dir / "tls/key.pem";
    Status s = EnsureCertificate(certPath, keyPath, c.hosts, FixedClock(kT + 250ms));
    ASSERT_TRUE(s.ok()) << s.error().message;

    const std::string certText = ReadText(certPath);
    const std::string keyText = ReadText(keyPath);
    EXPECT_EQ(certText.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    EXPECT_EQ(CountOf(certText, "-----BEGIN"), 1);
    EXPECT_EQ(keyText.rfind("-----BEGIN EC PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(CountOf(keyText, "-----BEGIN"), 1);

    Cert cert = ParseCertPEM(certText);
    ASSERT_TRUE(cert);
    EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);

    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get());
    BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
    EXPECT_FALSE(BN_is_negative(bn));
    EXPECT_LE(BN_num_bits(bn), 128);
    char* hex = BN_bn2hex(bn);
    serials.emplace_back(hex);
    OPENSSL_free(hex);
    BN_free(bn);

    const std::vector<std::string> wantName{"O=Quenara Upload", "CN=quenara-upload-local"};
    EXPECT_EQ(NameEntries(X509_get_subject_name(cert.get())), wantName);
    EXPECT_EQ(NameEntries(X509_get_issuer_name(cert.get())), wantName);

    EVP_PKEY* pub = X509_get0_pubkey(cert.get());
    ASSERT_NE(pub, nullptr);
    char group[64] = {};
    size_t groupLen = 0;
    EXPECT_EQ(EVP_PKEY_get_group_name(pub, group, sizeof group, &groupLen), 1);
    EXPECT_STREQ(group, "prime256v1");
    EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);
    EXPECT_EQ(X509_verify(cert.get(), pub), 1) << "signed with its own key";

    // Validity: the clock's second, less one hour; plus 8760 hours.
    EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notBefore(cert.get()), ToTimeT(kT - 1h)), 0);
    EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notAfter(cert.get()), ToTimeT(kGeneratedNotAfter)), 0);

    EXPECT_EQ(X509_get_key_usage(cert.get()), std::uint32_t{KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT});
    auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert.get(), NID_ext_key_usage, nullptr, nullptr));
    ASSERT_NE(eku, nullptr);
    ASSERT_EQ(sk_ASN1_OBJECT_num(eku), 1);
    EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 0)), NID_server_auth);
    EXTENDED_KEY_USAGE_free(eku);
    auto* bc = static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert.get(), NID_basic_constraints, nullptr, nullptr));
    ASSERT_NE(bc, nullptr);
    EXPECT_EQ(bc->ca, 0);
    EXPECT_EQ(bc->pathlen, nullptr);
    BASIC_CONSTRAINTS_free(bc);

    EXPECT_EQ(AltDNSNames(cert.get()), c.wantDNS);
    EXPECT_EQ(AltIPs(cert.get()), c.wantIPs);
  }
  for (std::size_t i = 1; i < serials.size(); ++i) EXPECT_NE(serials[i], serials[0]);
}

#ifndef _WIN32
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

TEST(EnsureCertificateTest, CreatesFolderAndWritesKeyOwnerOnly) {
  TempDir dir;
  const std::string certPath = dir / "data/deep/tls/cert.pem";
  const std::string keyPath = dir / "data/deep/tls/key.pem";
  Status s = EnsureCertificate(certPath, keyPath, {"localhost"});
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_TRUE(fs::is_directory(dir.path() / "data/deep/tls"));
  EXPECT_EQ(ModeOf(keyPath), 0600u);
  EXPECT_EQ(ModeOf(certPath), 0666u & ~CurrentUmask());
}

TEST(EnsureCertificateTest, ReplacedKeyFileIsNarrowedToOwnerOnly) {
  TempDir dir;
  const std::string certPath = dir / "cert.pem";
  const std::string keyPath = dir / "key.pem";
  WriteText(keyPath, "old key");
  ASSERT_EQ(::chmod(keyPath.c_str(), 0644), 0);
  Status s = EnsureCertificate(certPath, keyPath, {"localhost"});
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(ModeOf(keyPath), 0600u);
  EXPECT_NE(ReadText(keyPath), "old key");
}
#endif

TEST(EnsureCertificateTest, BothFilesPresentWritesNothing) {
  TempDir dir;
  const std::string certPath = dir / "tls/cert.pem";
  const std::string keyPath = dir / "other/key.pem";
  WriteText(certPath, "not a certificate");
  WriteText(keyPath, "not a key");
  Status s = EnsureCertificate(certPath, keyPath, {"localhost"});
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(ReadText(certPath), "not a certificate");
  EXPECT_EQ(ReadText(keyPath), "not a key");
}

// ---- the start-up decision ----

TEST(PrepareCertificateTest, DecisionTable) {
  enum class Files { kBoth, kCertOnly, kKeyOnly, kNone };
  struct Case {
    const char* name;
    Files files;
    bool autoGenerate;
    bool wantGenerated;  // else the supplied pair is used, or the start refused
    bool wantNotFound;
  };
  const Case cases[] = {
      {"both present, generation off", Files::kBoth, false, false, false},
      {"both present, generation on", Files::kBoth, true, false, false},
      {"none, generation on", Files::kNone, true, true, false},
      {"cert only, generation on", Files::kCertOnly, true, true, false},
      {"key only, generation on", Files::kKeyOnly, true, true, false},
      {"none, generation off", Files::kNone, false, false, true},
      {"cert only, generation off", Files::kCertOnly, false, false, true},
      {"key only, generation off", Files::kKeyOnly, false, false, true},
  };
  const auto suppliedEnd = std::chrono::sys_days{2030y / 6 / 1} + 12h;
  Key suppliedKey = NewKey("EC");
  const std::string suppliedCert =
      CertPEM(MakeCert(suppliedKey.get(), {"photos.example", {"photos.example", "www.photos.example"}, suppliedEnd})
                  .get());
  const std::string suppliedKeyPEM = KeyPEM(suppliedKey.get(), "type-specific");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string certPath = dir / "data/tls/cert.pem";
    const std::string keyPath = dir / "data/tls/key.pem";
    if (c.files == Files::kBoth || c.files == Files::kCertOnly) WriteText(certPath, suppliedCert);
    if (c.files == Files::kBoth || c.files == Files::kKeyOnly) WriteText(keyPath, suppliedKeyPEM);

    Prepared got = PrepareCertificate(certPath, keyPath, c.autoGenerate, {"localhost", "127.0.0.1", "192.168.1.10"},
                                      FixedClock(kT));
    if (c.wantNotFound) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.status.error().message, "TLS certificate not found at " + certPath + " and " + keyPath +
                                                " (set tls_auto_generate: true or copy cert files)");
      EXPECT_FALSE(got.info.has_value());
      EXPECT_EQ(fs::exists(certPath), c.files == Files::kCertOnly);
      EXPECT_EQ(fs::exists(keyPath), c.files == Files::kKeyOnly);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.status.error().message;
    ASSERT_TRUE(got.info.has_value());
    if (c.wantGenerated) {
      EXPECT_FALSE(got.info->CustomCert);
      EXPECT_EQ(got.info->Subject, "quenara-upload-local");
      EXPECT_EQ(got.info->DNSNames, std::vector<std::string>{"localhost"});
      EXPECT_EQ(got.info->NotAfter, kGeneratedNotAfter);
      EXPECT_NE(ReadText(certPath), suppliedCert) << "the certificate is replaced too";
      EXPECT_NE(ReadText(keyPath), suppliedKeyPEM) << "the key is replaced too";
    } else {
      EXPECT_TRUE(got.info->CustomCert);
      EXPECT_EQ(got.info->Summary(), "photos.example, www.photos.example (valid until 2030-06-01)");
      EXPECT_EQ(got.info->NotAfter, suppliedEnd);
      EXPECT_EQ(ReadText(certPath), suppliedCert);
      EXPECT_EQ(ReadText(keyPath), suppliedKeyPEM);
    }
  }
}

TEST(PrepareCertificateTest, LaterStartsUseTheGeneratedPairUntilItsEnd) {
  TempDir dir;
  const std::string certPath = dir / "tls/cert.pem";
  const std::string keyPath = dir / "tls/key.pem";
  Prepared first = PrepareCertificate(certPath, keyPath, true, CollectLANHosts(), FixedClock(kT));
  ASSERT_TRUE(first.ok()) << first.status.error().message;
  EXPECT_FALSE(first.info->CustomCert);
  const std::string certText = ReadText(certPath);
  const std::string keyText = ReadText(keyPath);

  struct Case {
    std::chrono::system_clock::time_point now;
    bool wantExpired;
  };
  const Case cases[] = {
      {kT + 24h, false},
      {kGeneratedNotAfter, false},  // the last valid instant
      {kGeneratedNotAfter + 1s, true},
      {kGeneratedNotAfter + 1ns, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.now - kT).count());
    Prepared later = PrepareCertificate(certPath, keyPath, true, {"localhost"}, FixedClock(c.now));
    ASSERT_TRUE(later.info.has_value()) << "the description comes with the expiry error too";
    EXPECT_TRUE(later.info->CustomCert);
    EXPECT_EQ(later.info->NotAfter, kGeneratedNotAfter);
    EXPECT_EQ(later.info->Summary(), "localhost (valid until 2027-03-04)");
    if (c.wantExpired) {
      ASSERT_FALSE(later.ok());
      EXPECT_EQ(later.status.error().message, "certificate expired on 2027-03-04T05:06:07Z");
    } else {
      EXPECT_TRUE(later.ok()) << later.status.error().message;
    }
    EXPECT_EQ(ReadText(certPath), certText) << "no renewal";
    EXPECT_EQ(ReadText(keyPath), keyText);
  }
}

}  // namespace
}  // namespace quenara::tlsutil
