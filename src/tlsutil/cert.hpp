#pragma once

// The certificate that the HTTPS listener serves: finding the names by which
// phones reach this PC, generating a self-signed pair when none is there, and
// deciding at start-up whether the pair on disk can be used.
//
// Paths are UTF-8 text, already resolved against the executable's folder.
// Nothing here prints, logs or removes files; every failure is returned.
// Called once on the start-up path; no shared state.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/os/os.hpp"

namespace quenara::tlsutil {

// The source of the current time; tests pass a fixed one.
using Clock = std::function<std::chrono::system_clock::time_point()>;
inline std::chrono::system_clock::time_point SystemNow() { return std::chrono::system_clock::now(); }

// The certificate in use, as start-up reports it.
struct CertInfo {
  std::string Subject;                 // the leaf's subject common name; "" when it has none
  std::vector<std::string> DNSNames;   // the leaf's DNS names, in certificate order
  std::chrono::sys_seconds NotAfter{};  // end of the leaf's validity, UTC
  bool CustomCert = false;             // both files were there when PrepareCertificate ran

  // "<names> (valid until YYYY-MM-DD)": the DNS names joined with ", ", or
  // Subject when there are none; the date is NotAfter's in UTC.
  std::string Summary() const;
};

// "localhost", "127.0.0.1", then the IPv4 addresses of the interfaces that are
// up and not loopback, in the system's order, without duplicates. Never fails
// and never empty: a failed interface listing leaves the first two alone.
std::vector<std::string> CollectLANHosts();

// CollectLANHosts over a given listing result; internal, declared for tests.
std::vector<std::string> collectLANHosts(const Result<std::vector<platform::os::NetworkInterface>>& interfaces);

// Makes sure a certificate and key exist at the two paths. Creates the
// certificate's folder (0755, with parents) first; when both files exist it
// writes nothing. Otherwise it generates a self-signed ECDSA P-256 certificate
// for `hosts` (cleaned: empties and repeats dropped; "localhost" and
// "127.0.0.1" when nothing is left; IP texts become IP entries, the rest DNS
// names) valid from now - 1 h to now + 8760 h, and writes the certificate file
// (mode 0666 before the umask) and then the key file (SEC 1 "EC PRIVATE KEY",
// mode 0600), replacing whichever of them existed.
Status EnsureCertificate(const std::string& certPath, const std::string& keyPath,
                         const std::vector<std::string>& hosts, const Clock& now = SystemNow);

// What PrepareCertificate decided. `info` is set on success and also beside
// the one error that comes with a description, "certificate expired on ...".
struct [[nodiscard]] Prepared {
  Status status;
  std::optional<CertInfo> info;

  bool ok() const { return status.ok(); }
};

// The start-up decision:
//  - both files exist: InspectCertificate them; CustomCert is set; a NotAfter
//    before `now()` fails with "certificate expired on <RFC 3339 time>";
//  - one is missing and `autoGenerate`: EnsureCertificate (which replaces both)
//    and InspectCertificate of the new pair; CustomCert stays false;
//  - one is missing otherwise: "TLS certificate not found at <cert> and <key>
//    (set tls_auto_generate: true or copy cert files)".
// A path that cannot be examined for any reason counts as missing.
Prepared PrepareCertificate(const std::string& certPath, const std::string& keyPath, bool autoGenerate,
                            const std::vector<std::string>& hosts, const Clock& now = SystemNow);

}  // namespace quenara::tlsutil
