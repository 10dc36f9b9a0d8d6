#pragma once

// CRC-32 (the one ZIP stores) of a file's bytes, read in bounded steps.
// Blocks on the disk: call it from the blocking pool.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/base/result.hpp"

namespace quenara::platform::zip {

// The CRC-32 of `bytes` continued from `crc` (0 to start).
std::uint32_t Crc32(std::string_view bytes, std::uint32_t crc = 0);

struct FileChecksum {
  std::uint32_t crc32 = 0;
  std::uint64_t size = 0;  // the bytes read
};

// Reads `file` to its end in steps of kCrcStep. Errors read
// "crc32 <path>: open: ..." or "crc32 <path>: read: ...".
Result<FileChecksum> FileCrc32(const std::filesystem::path& file);
inline constexpr std::size_t kCrcStep = 1024 * 1024;

}  // namespace quenara::platform::zip
