// Upload-Metadata: "key base64,key2 base64" from the client, parsed at
// creation and stored as sent.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "platform/tus/store.hpp"

namespace {

using quenara::platform::tus::DecodeBase64;
using quenara::platform::tus::Metadata;
using quenara::platform::tus::ParseMetadata;

std::string EncodeBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16 |
                   static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                   static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 2]));
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(n >> shift) & 63]);
  }
  if (const std::size_t left = bytes.size() - i; left > 0) {
    unsigned n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left == 2) n |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(left == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Base64 alone: what decodes has exactly the size the text allows and
  // round-trips through the encoder (the encoder's text may differ from the
  // input only in the unused bits of the last group).
  if (auto decoded = DecodeBase64(input)) {
    FUZZ_CHECK(EncodeBase64(*decoded).size() == input.size());
    FUZZ_CHECK(DecodeBase64(EncodeBase64(*decoded)) == *decoded);
  }

  // The header: every key is a non-empty word without blank or comma, and
  // the map written back as a header parses to the same map.
  const Metadata parsed = ParseMetadata(input);
  std::string rewritten;
  for (const auto& [key, value] : parsed) {
    FUZZ_CHECK(!key.empty());
    FUZZ_CHECK(key.find_first_of(" ,") == std::string::npos);
    if (!rewritten.empty()) rewritten += ',';
    rewritten += key;
    if (!value.empty()) rewritten += ' ' + EncodeBase64(value);
  }
  FUZZ_CHECK(ParseMetadata(rewritten) == parsed);
  return 0;
}
