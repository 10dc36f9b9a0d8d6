// A certificate and key pair as the host supplies them. The same text is
// given as both files: the key is the text's first PEM block and the
// certificate its first CERTIFICATE block, so one input with a key block in
// front of a certificate reaches the comparison of the two.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "tlsutil/load.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto info = quenara::tlsutil::inspectCertificate(text, text, "cert.pem");
  if (info) {
    FUZZ_CHECK(!info->CustomCert);
    (void)info->Summary();
  } else {
    FUZZ_CHECK(!info.error().message.empty());
  }
  return 0;
}
