/*
 * Runs InspectCertificate over tables of certificate and key files and checks either the returned
 * fields or the error text. A case makes its material with the helpers of pki.hpp, writes it to a
 * fresh temporary folder, makes the call and hands the result to ExpectOutcome. Errors are told
 * apart by their message, so rewording one in the loader breaks a case here. Chain supplies the
 * leaf, intermediate and key for the two file tests, while UnknownKeyCertPEM and EncryptedKeyPEM
 * turn that material into input the loader must refuse.
 */
#include "tlsutil/load.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "unit/tlsutil/pki.hpp"

namespace quenara::tlsutil {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// "" wants success; otherwise the exact message, or its start when `prefix`.
void ExpectOutcome(const Result<CertInfo>& got, const std::string& want, bool prefix) {
  if (want.empty()) {
    // The streamed part is evaluated only when the check fails, so error() is not read from a
    // successful result.
    EXPECT_TRUE(got.ok()) << got.error().message;
    return;
  }
  // A fatal check, because the lines below read error(), which a successful result does not have.
  // It leaves this helper only; the calling loop goes on with its next case.
  ASSERT_FALSE(got.ok());
  if (prefix) {
    // With a start position of 0, rfind can match at index 0 or not at all, so this is a "starts
    // with" test. It serves messages that end in text from the system or from OpenSSL.
    EXPECT_EQ(got.error().message.rfind(want, 0), 0u) << got.error().message;
  } else {
    EXPECT_EQ(got.error().message, want);
  }
}

TEST(InspectCertificateTest, KeyFormats) {
  struct Case {
    const char* name;
    const char* type;
    const char* structure;  // "type-specific": PKCS #1 (RSA), SEC 1 (EC); "PrivateKeyInfo": PKCS #8
    bool compressed;
    bool otherKey;  // the key file holds a different key of the same kind
    const char* wantBlock;
    const char* want;
  };
  const Case cases[] = {
      {"PKCS #1 RSA", "RSA", "type-specific", false, false, "RSA PRIVATE KEY", ""},
      {"PKCS #8 RSA", "RSA", "PrivateKeyInfo", false, false, "PRIVATE KEY", ""},
      {"PKCS #8 ECDSA", "EC", "PrivateKeyInfo", false, false, "PRIVATE KEY", ""},
      {"PKCS #8 Ed25519", "ED25519", "PrivateKeyInfo", false, false, "PRIVATE KEY", ""},
      {"SEC 1 EC", "EC", "type-specific", false, false, "EC PRIVATE KEY", ""},
      {"SEC 1 EC with a compressed point", "EC", "type-specific", true, false, "EC PRIVATE KEY", ""},
      {"SEC 1 EC of another key", "EC", "type-specific", false, true, "EC PRIVATE KEY",
       "private key does not match certificate"},
      {"PKCS #1 RSA of another key", "RSA", "type-specific", false, true, "RSA PRIVATE KEY",
       "private key does not match certificate"},
      {"PKCS #8 Ed25519 of another key", "ED25519", "PrivateKeyInfo", false, true, "PRIVATE KEY",
       "private key does not match certificate"},
  };
  // Keys are kept per type because generating them, RSA above all, is slow: the nine cases share
  // three keys here and three in `others`. A first lookup creates a null Key, which the loop then
  // fills.
  std::map<std::string, Key> keys;
  std::map<std::string, Key> others;
  const auto end = std::chrono::sys_days{2031y / 1 / 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Key& key = keys[c.type];
    if (!key) key = NewKey(c.type);
    Key& other = others[c.type];
    if (c.otherKey && !other) other = NewKey(c.type);

    TempDir dir;
    const std::string certPath = dir / "cert.pem";
    const std::string keyPath = dir / "key.pem";
    // The certificate is encoded before KeyPEM switches the point format. In the compressed case
    // the certificate therefore holds the long form of the point and the key file the short one,
    // and the two must still be found to match.
    WriteText(certPath, CertPEM(MakeCert(key.get(), {"pair.example", {"pair.example"}, end}).get()));
    const std::string keyText = KeyPEM(c.otherKey ? other.get() : key.get(), c.structure, c.compressed);
    // Guards the test's own input: if OpenSSL wrote another block type, the case would pass or
    // fail for a format it does not name. Being fatal in the test body, it also ends the remaining
    // cases.
    ASSERT_EQ(keyText.rfind("-----BEGIN " + std::string(c.wantBlock) + "-----", 0), 0u) << keyText;
    WriteText(keyPath, keyText);

    const Result<CertInfo> got = InspectCertificate(certPath, keyPath);
    ExpectOutcome(got, c.want, false);
    if (got.ok()) {
      EXPECT_EQ(got->Subject, "pair.example");
      EXPECT_EQ(got->NotAfter, end);
    }
  }
}

// A leaf signed by an intermediate, and the leaf's key.
struct Chain {
  // Members are initialised in the order they are declared, and the later ones use the earlier:
  // the certificates need the keys and `leafEnd`, the PEM texts need the certificates. Keep that
  // order when adding or moving a member.
  Key caKey = NewKey("EC");
  Key leafKey = NewKey("EC");
  // X.509 dates from 2050 on are written as GeneralizedTime, earlier ones as UTCTime. The year
  // 2051 here and 2031 in KeyFormats thus cover both, and the odd 04:05:06 shows that hours,
  // minutes and seconds survive.
  std::chrono::sys_seconds leafEnd = std::chrono::sys_days{2051y / 2 / 3} + 4h + 5min + 6s;  // GeneralizedTime
  // The null issuer key makes this one self-signed, so the empty issuer name is not used. The leaf
  // names this common name as its issuer and is signed with `caKey`.
  Cert ca = MakeCert(caKey.get(), {"Quenara Test CA", {}, std::chrono::sys_days{2060y / 1 / 1}, nullptr, "", true});
  Cert leaf = MakeCert(leafKey.get(), {"leaf.example", {"leaf.example", "www.leaf.example"}, leafEnd, caKey.get(),
                                       "Quenara Test CA"});
  std::string leafPEM = CertPEM(leaf.get());
  std::string caPEM = CertPEM(ca.get());
  std::string keyPEM = KeyPEM(leafKey.get(), "type-specific");
};

TEST(InspectCertificateTest, CertificateFile) {
  const Chain chain;
  struct Case {
    const char* name;
    std::optional<std::string> certText;  // nullopt: no file
    std::string want;                     // "" for success; "%s" stands for the certificate path
    bool prefix;
  };
  // The first certificate block is the leaf, whatever text or key block precedes it, but later
  // blocks must parse too: a good leaf does not excuse a broken intermediate, nor a broken first
  // block followed by a good leaf. The five bytes 30 03 02 01 01 are well-formed DER, a sequence
  // holding the integer 1, so that case fails on the content and not on the encoding.
  const Case cases[] = {
      {"leaf then intermediate", chain.leafPEM + chain.caPEM, "", false},
      {"text and a key block before the leaf", "issued for the venue\n" + chain.keyPEM + chain.leafPEM + chain.caPEM,
       "", false},
      {"unparsable intermediate", chain.leafPEM + PemBlock("CERTIFICATE", "not a certificate"),
       "parse certificate: ", true},
      {"unparsable leaf", PemBlock("CERTIFICATE", "\x30\x03\x02\x01\x01") + chain.leafPEM, "parse certificate: ",
       true},
      {"bytes after the certificate", PemBlock("CERTIFICATE", CertDER(chain.leaf.get()) + std::string(1, '\0')),
       "parse certificate: ", true},
      {"only a key", chain.keyPEM, "no certificate found in %s", false},
      {"empty file", "", "no certificate found in %s", false},
      {"missing file", std::nullopt, "read cert: open %s: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string certPath = dir / "chain.pem";
    const std::string keyPath = dir / "key.pem";
    if (c.certText) WriteText(certPath, *c.certText);
    WriteText(keyPath, chain.keyPEM);

    std::string want = c.want;
    // The folder differs from case to case, so the path can be filled in only here. A single "%s"
    // is replaced, which is as many as a message in the table has.
    if (const auto at = want.find("%s"); at != std::string::npos) want.replace(at, 2, certPath);
    const Result<CertInfo> got = InspectCertificate(certPath, keyPath);
    ExpectOutcome(got, want, c.prefix);
    if (got.ok()) {
      EXPECT_EQ(got->Subject, "leaf.example");
      EXPECT_EQ(got->DNSNames, (std::vector<std::string>{"leaf.example", "www.leaf.example"}));
      EXPECT_EQ(got->NotAfter, chain.leafEnd);
      EXPECT_FALSE(got->CustomCert);
    }
  }
}

// The leaf with its key algorithm replaced by one no reader knows
// (1.2.840.10045.2.127 for id-ecPublicKey, 1.2.840.10045.2.1).
std::string UnknownKeyCertPEM(X509* leaf) {
  std::string der = CertDER(leaf);
  // The DER form of the identifier: tag 06, length 07, then seven content bytes. The length 9 is
  // given so that the string does not depend on a terminating zero.
  const std::string ecPublicKey("\x06\x07\x2a\x86\x48\xce\x3d\x02\x01", 9);
  const auto at = der.find(ecPublicKey);
  EXPECT_NE(at, std::string::npos);
  // Changes the last content byte from 01 to 7f, which is 127 and still fits one byte. No length
  // field in the surrounding DER has to change, so the certificate still parses; its signature no
  // longer matches the altered bytes.
  der[at + ecPublicKey.size() - 1] = '\x7f';
  return PemBlock("CERTIFICATE", der);
}

// Passphrase-protected: PKCS #8 "ENCRYPTED PRIVATE KEY", or the older form
// with a "Proc-Type: 4,ENCRYPTED" header in the "EC PRIVATE KEY" block.
std::string EncryptedKeyPEM(EVP_PKEY* key, bool pkcs8) {
  ossl::Bio bio(BIO_new(BIO_s_mem()));
  char pass[] = "venue";
  // The 5 is the length of `pass` without its terminating zero. As the passphrase is given
  // directly, the callback and its argument stay null and OpenSSL does not prompt for one.
  EXPECT_EQ(pkcs8 ? PEM_write_bio_PKCS8PrivateKey(bio.get(), key, EVP_aes_256_cbc(), pass, 5, nullptr, nullptr)
                  : PEM_write_bio_PrivateKey_traditional(bio.get(), key, EVP_aes_256_cbc(),
                                                         reinterpret_cast<unsigned char*>(pass), 5, nullptr, nullptr),
            1);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  // The data belongs to the BIO, so it is copied into the result before `bio` is destroyed on
  // return.
  return std::string(data, static_cast<size_t>(n));
}

TEST(InspectCertificateTest, KeyFile) {
  const Chain chain;
  // Same kind of key as the leaf's, so the case that puts it first in the file fails on the
  // comparison and not on the format.
  Key other = NewKey("EC");
  Key x25519 = NewKey("X25519");
  const std::string rightSEC1 = chain.keyPEM;

  struct Case {
    const char* name;
    std::optional<std::string> keyText;  // nullopt: no file
    // Replaces the leaf by UnknownKeyCertPEM, so that the key is fine but the certificate's own
    // public key cannot be read.
    bool unknownCertKey;
    std::string want;  // "" for success; "%s" stands for the key path
    bool prefix;
  };
  // The order of the loader's checks is part of what is tested: with both files bad, the key's
  // error must win over the certificate's. The block label does not decide everything either, as
  // SEC 1 bytes under an unknown label still load. An X25519 key parses, then fails when its
  // public half is to be encoded for the comparison.
  const Case cases[] = {
      {"SEC 1 under another block type", PemBlock("QUENARA KEY", KeyDER(chain.leafKey.get(), "type-specific")),
       false, "", false},
      {"not PEM", std::string("this is not a key\n"), false, "invalid private key PEM", false},
      {"empty", std::string(), false, "invalid private key PEM", false},
      {"missing", std::nullopt, false, "read key: open %s: ", true},
      {"EC block that is not SEC 1", PemBlock("EC PRIVATE KEY", "\x30\x03\x02\x01\x01"), false,
       "parse private key: ", true},
      {"encrypted PKCS #8", EncryptedKeyPEM(chain.leafKey.get(), true), false,
       "parse private key: encrypted private keys are not supported", false},
      {"encrypted SEC 1", EncryptedKeyPEM(chain.leafKey.get(), false), false,
       "parse private key: encrypted private keys are not supported", false},
      {"RSA block that is not PKCS #1", PemBlock("RSA PRIVATE KEY", "garbage"), false,
       "invalid PKCS #1 RSA private key", false},
      {"only the first block counts", KeyPEM(other.get(), "type-specific") + rightSEC1, false,
       "private key does not match certificate", false},
      {"PKCS #8 X25519", KeyPEM(x25519.get(), "PrivateKeyInfo"), false,
       "encode public key: unsupported key type X25519", false},
      {"certificate key algorithm unknown", rightSEC1, true, "certificate has no public key", false},
      {"a bad key is reported first", std::string("not PEM"), true, "invalid private key PEM", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string certPath = dir / "cert.pem";
    const std::string keyPath = dir / "key.pem";
    WriteText(certPath, c.unknownCertKey ? UnknownKeyCertPEM(chain.leaf.get()) : chain.leafPEM);
    // For nullopt nothing is written, so the path names a missing file; an empty string writes an
    // empty file, which has to give a different error.
    if (c.keyText) WriteText(keyPath, *c.keyText);

    std::string want = c.want;
    if (const auto at = want.find("%s"); at != std::string::npos) want.replace(at, 2, keyPath);
    ExpectOutcome(InspectCertificate(certPath, keyPath), want, c.prefix);
  }
}

}  // namespace
}  // namespace quenara::tlsutil
