#pragma once

// The byte layout of a ZIP archive of stored (uncompressed) files, planned
// from each file's name, size, CRC-32 and time without reading any file.
// Any byte range of the archive maps to pieces: generated header bytes, or
// a span of one file's data, so an archive of any size is sent straight
// from the files, and a range of it (a resumed download) costs no more than
// its own bytes.
//
// Every entry carries the UTF-8 name flag, its CRC and sizes in the local
// header (no data descriptor), its time as DOS date/time (local) and as an
// extended timestamp (0x5455, UTC). ZIP64 records appear only where a value
// does not fit the classic fields: an entry's size (extra 0x0001 in both of
// its headers), its local header's offset (central header), or the entry
// count, the central directory's size or offset (zip64 end of central
// directory record and locator).

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.hpp"

namespace quenara::platform::zip {

// The largest values of the classic fields; these values themselves mean
// "see the zip64 record".
inline constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
inline constexpr std::uint64_t kMax16 = 0xFFFFu;

struct DosTime {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
};

// The DOS form of a local calendar time, clamped to 1980-01-01 00:00:00 ..
// 2107-12-31 23:59:58; seconds are rounded down to even.
DosTime ToDosTime(const std::tm& local);

struct ArchiveEntry {
  std::string name;          // UTF-8, '/' between folder and file
  std::uint64_t size = 0;    // stored as is: also the compressed size
  std::uint32_t crc32 = 0;
  std::int64_t mtime = 0;    // seconds since 1970 (UTC)
  DosTime dos;               // the same instant, local
};

// One part of the archive's bytes: either `bytes` (generated), or `length`
// bytes of entry `file`'s data from `file_offset`.
struct Piece {
  std::optional<std::size_t> file;
  std::uint64_t file_offset = 0;
  std::uint64_t length = 0;
  std::string bytes;
};

class Layout {
 public:
  // Fails for a name of 64 KiB or more (a header holds its length in 16 bits).
  static Result<Layout> Plan(std::vector<ArchiveEntry> entries);

  std::uint64_t Size() const { return size_; }
  std::size_t Count() const { return entries_.size(); }
  const ArchiveEntry& Entry(std::size_t i) const { return entries_[i].entry; }
  std::uint64_t LocalHeaderOffset(std::size_t i) const { return entries_[i].local_offset; }
  std::uint64_t CentralDirectoryOffset() const { return central_offset_; }
  std::uint64_t CentralDirectorySize() const { return end_offset_ - central_offset_; }
  bool HasZip64End() const { return zip64_end_; }

  // The piece that starts at `pos`, at most `max` bytes long (max > 0).
  // Consecutive calls from pos, pos + length, ... cover any range.
  // REQUIRES: pos < Size().
  Piece PieceAt(std::uint64_t pos, std::uint64_t max) const;

  // The records themselves.
  std::string LocalHeader(std::size_t i) const;
  std::string CentralHeader(std::size_t i) const;
  // The zip64 end record and locator (when needed) and the end of central
  // directory record.
  std::string End() const;

 private:
  struct Placed {
    ArchiveEntry entry;
    std::uint64_t local_offset = 0;
    std::uint64_t central_offset = 0;  // from the archive's start
    std::uint32_t local_size = 0;
  };
  Layout() = default;

  std::vector<Placed> entries_;
  std::uint64_t central_offset_ = 0;
  std::uint64_t end_offset_ = 0;
  std::uint64_t size_ = 0;
  bool zip64_end_ = false;
};

}  // namespace quenara::platform::zip
