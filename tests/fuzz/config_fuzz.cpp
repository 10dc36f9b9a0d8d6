// The YAML configuration file. It comes from the host, not the network, but
// a typo in it must end in an error line, never a crash.

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/config.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  quenara::config::Config cfg;
  auto status = quenara::config::decode(text, cfg);
  if (!status) {
    FUZZ_CHECK(!status.error().message.empty());
    return 0;
  }
  // Whatever was read, the derived values stay in range.
  FUZZ_CHECK(cfg.MaxFileSizeBytes() >= 0);
  (void)cfg.Addr();
  (void)cfg.TLSAddr();
  return 0;
}
