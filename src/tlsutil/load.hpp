#pragma once

// Reading and checking a certificate and key pair from disk.

#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "tlsutil/cert.hpp"

namespace quenara::tlsutil {

// Reads the PEM certificate file and the PEM key file and checks that the key
// belongs to the leaf certificate.
//
// Certificate file: every "CERTIFICATE" block, in order, must parse; the first
// is the leaf, the rest (a chain) are otherwise unused; blocks of other types
// are skipped. Key file: only the first block counts: "RSA PRIVATE KEY"
// (PKCS #1), "PRIVATE KEY" (PKCS #8 with an EC, RSA or Ed25519 key), any other
// type is read as a SEC 1 EC key. The key is checked before the certificate's
// own key is looked at, so a bad key is reported first.
//
// Gives the leaf's description with CustomCert false. Expiry is not checked
// here. Errors: "read cert: ...", "read key: ...", "parse certificate: ...",
// "no certificate found in <certPath>", "invalid private key PEM",
// "parse private key: ...", "certificate has no public key",
// "private key does not match certificate", and the key readers' own texts.
Result<CertInfo> InspectCertificate(const std::string& certPath, const std::string& keyPath);

// InspectCertificate over the two files' contents; `certPath` only names the
// certificate file in the error text. Internal; declared for tests.
Result<CertInfo> inspectCertificate(std::string_view certPEM, std::string_view keyPEM, const std::string& certPath);

}  // namespace quenara::tlsutil
