// The first bytes of a finished upload, which decide its type and whether it
// is kept.

#include <algorithm>
#include <iterator>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "platform/mime/media.hpp"
#include "platform/mime/sniff.hpp"

namespace {

namespace mime = quenara::platform::mime;

// Every answer DetectContentType can give.
constexpr std::string_view kDetectable[] = {
    "text/html; charset=utf-8", "text/xml; charset=utf-8", "application/pdf", "application/postscript",
    "text/plain; charset=utf-16be", "text/plain; charset=utf-16le", "text/plain; charset=utf-8",
    "image/x-icon", "image/bmp", "image/gif", "image/webp", "image/png", "image/jpeg",
    "audio/basic", "audio/aiff", "audio/mpeg", "application/ogg", "audio/midi", "video/x-msvideo",
    "audio/wave", "video/mp4", "video/webm", "application/vnd.ms-fontobject", "font/ttf", "font/otf",
    "font/collection", "font/woff", "font/woff2", "application/x-gzip", "application/zip",
    "application/x-rar-compressed", "application/wasm", "application/octet-stream",
};

// The whole string is compared, so a type with a charset matches only with that parameter:
// "text/html; charset=utf-8" is found, "text/html" is not. A type that detection newly learns to
// give must join the table, or the check on its answer fails.
bool Detectable(std::string_view type) {
  return std::find(std::begin(kDetectable), std::end(kDetectable), type) != std::end(kDetectable);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string detected = mime::DetectContentType(input);
  FUZZ_CHECK(Detectable(detected));
  // Only the first kSniffLength bytes count.
  FUZZ_CHECK(mime::DetectContentType(input.substr(0, std::min(size, mime::kSniffLength))) == detected);

  // The stream owns a copy of the input and starts at its first byte, so sniffMIME reads the same
  // bytes that detection was given.
  std::istringstream stream{std::string(input)};
  auto sniffed = mime::sniffMIME(stream);
  if (sniffed) {
    // The extension is looked up again from the answered type, so the pair in the answer must
    // agree with the allowed types. Its presence is checked before the comparison dereferences it.
    const auto extension = mime::AllowedExtension(sniffed->type);
    FUZZ_CHECK(extension.has_value());
    FUZZ_CHECK(*extension == sniffed->extension);
    // An allowed type that detection names is taken as it is.
    if (mime::AllowedExtension(detected)) FUZZ_CHECK(sniffed->type == detected);
  } else {
    // The refusal must name the type that detection gave for the same bytes, charset included.
    FUZZ_CHECK(sniffed.error().message == "unsupported type: " + detected);
  }
  return 0;
}
