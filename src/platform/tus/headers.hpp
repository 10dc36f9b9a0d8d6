#pragma once

// The request headers of the protocol that carry numbers and upload lists.
// Pure; what the server answers for a header that does not parse is decided
// by the caller.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenara::platform::tus {

// Upload-Offset, Upload-Length (and the Content-Length of a PATCH): a
// non-negative decimal integer, digits only, that fits in 63 bits.
std::optional<std::int64_t> ParseCount(std::string_view s);

// Upload-Concat: "partial", or "final;" followed by the addresses of the
// partial uploads separated by blanks. Only the last path segment of each
// address counts and must be an upload id.
struct Concat {
  enum class Kind { kNone, kPartial, kFinal };
  Kind kind = Kind::kNone;
  std::vector<std::string> partial_uploads;  // ids, in order, for kFinal
};

// kNone for an empty header; nullopt for one that is not valid (an unknown
// form, an address that names no upload id, or "final;" without any).
std::optional<Concat> ParseConcat(std::string_view header);

}  // namespace quenara::platform::tus
