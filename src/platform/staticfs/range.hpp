#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quenara::platform::staticfs {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

enum class RangeStatus {
  kNone,           // no Range header, or one to ignore: serve the whole file
  kOk,             // `ranges` holds the satisfiable ranges
  kInvalid,        // malformed: 416 "invalid range"
  kNoOverlap,      // nothing of the file was asked for: 416 "invalid range: failed to overlap"
};

struct RangeRequest {
  RangeStatus status = RangeStatus::kNone;
  std::vector<ByteRange> ranges;
};

// Parses a "bytes=..." Range header against a file of `size` bytes.
RangeRequest ParseRange(std::string_view header, std::uint64_t size);

}  // namespace quenara::platform::staticfs
