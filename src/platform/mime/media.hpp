#pragma once

// The photo and video types the server accepts, and the check that finds
// a stream's type among them from its first bytes.

#include <array>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace quenara::platform::mime {

struct AllowedType {
  std::string_view type;
  std::string_view extension;  // with its dot: ".jpg"
};

// The allowed media types with the extension of a stored file of that type.
// Fixed for the life of the program. No sniffing rule yields "image/heif" or
// "video/x-matroska": HEIF images come out as "image/heic" and Matroska
// videos as "video/webm".
inline constexpr std::array<AllowedType, 11> allowedMIME = {{
    {"image/jpeg", ".jpg"},
    {"image/png", ".png"},
    {"image/gif", ".gif"},
    {"image/webp", ".webp"},
    {"image/heic", ".heic"},
    {"image/heif", ".heif"},
    {"video/mp4", ".mp4"},
    {"video/quicktime", ".mov"},
    {"video/webm", ".webm"},
    {"video/x-msvideo", ".avi"},
    {"video/x-matroska", ".mkv"},
}};

// The extension that allowedMIME gives `type`, or nothing when the type is
// not allowed. `type` must match a row byte for byte.
std::optional<std::string_view> AllowedExtension(std::string_view type);

struct MediaType {
  std::string type;       // a type of allowedMIME
  std::string extension;  // its extension there
};

// Decides the media type of a stream from its first bytes:
//  1. one read of up to kSniffLength (512) bytes; a read error fails with
//     the system's text, while end of stream is no error (fewer bytes, maybe
//     none, are judged);
//  2. DetectContentType on what was read; a type in allowedMIME is the
//     answer;
//  3. otherwise, when at least 12 bytes were read and bytes 4 to 7 are
//     "ftyp", the major brand (bytes 8 to 11) decides: containing "heic",
//     "heix" or "mif1" gives image/heic, then "qt" or "moov" video/quicktime,
//     then "mp4" or "isom" video/mp4;
//  4. otherwise fails with "unsupported type: " and the detected type.
// The file name plays no part. Blocking: run it off the I/O threads.
Result<MediaType> sniffMIME(std::istream& in);

// Steps 2 to 4 of sniffMIME on bytes at hand: the first kSniffLength bytes
// of a file (all of them when it is shorter).
Result<MediaType> sniffBytes(std::string_view head);

// Opens `file` for reading and runs sniffMIME on it; the file is closed
// before returning. An open failure reads "open <file>: <reason>".
Result<MediaType> sniffMIME(const std::filesystem::path& file);

}  // namespace quenara::platform::mime
