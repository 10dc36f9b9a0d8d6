/*
 * Plans where each header, file body and end record of a ZIP archive lies, then produces those
 * bytes on demand. Plan does all the arithmetic once and keeps only offsets and sizes; the header
 * builders later write the records from them, and PieceAt maps an archive position to one of these
 * records or to a span of file data. The size functions and the builders therefore have to agree
 * to the byte: a field added to one but not the other shifts every later offset.
 */
#include "platform/zip/layout.hpp"

#include <algorithm>

namespace quenara::platform::zip {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;

constexpr std::uint16_t kVersionPlain = 20;
constexpr std::uint16_t kVersionZip64 = 45;
// "Made by" Unix, so that the external attributes carry a file mode.
constexpr std::uint16_t kMadeByUnix = 3 << 8;
constexpr std::uint16_t kFlagUtf8 = 1 << 11;
constexpr std::uint16_t kMethodStored = 0;
// A regular file, rw-r--r--.
constexpr std::uint32_t kExternalAttributes = 0100644u << 16;

constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kTimestampExtra = 0x5455;
constexpr std::uint16_t kTimestampSize = 5;   // flags and mtime
constexpr std::uint8_t kTimestampHasMtime = 1;

// Sizes of the records without their name and extra fields. Plan adds these up before any record
// exists, so each must equal what its builder writes: the local header, for example, is 4 + 5 * 2
// + 3 * 4 + 2 * 2 = 30.
constexpr std::size_t kLocalFixed = 30;
constexpr std::size_t kCentralFixed = 46;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kEndSize = 22;

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  void U8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(std::uint64_t v) { Little(v, 2); }
  void U32(std::uint64_t v) { Little(v, 4); }
  void U64(std::uint64_t v) { Little(v, 8); }
  void Text(const std::string& s) { out_.append(s); }

 private:
  // Least significant byte first, as ZIP wants it: 0x04034b50 goes out as 50 4b 03 04. Bits above
  // the field's width are dropped silently, so callers put in kMax16 or kMax32 for a value that
  // does not fit.
  void Little(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  std::string& out_;
};

// The comparison includes kMax32 itself, because a reader takes that value as the marker:
// 4294967294 still goes in the classic field, 4294967295 does not.
bool BigSize(const ArchiveEntry& e) { return e.size >= kMax32; }
bool BigOffset(std::uint64_t offset) { return offset >= kMax32; }

std::size_t LocalExtraSize(const ArchiveEntry& e) { return (BigSize(e) ? 4u + 16u : 0u) + 4u + kTimestampSize; }

// Unlike the local header, the zip64 field here holds only the values that overflow, so it has 16,
// 8 or 24 bytes after its 4-byte head. A small file placed beyond 4 GiB gets 4 + 8, plus 9 for the
// timestamp: 21.
std::size_t CentralExtraSize(const ArchiveEntry& e, std::uint64_t offset) {
  const std::size_t zip64 = (BigSize(e) ? 16u : 0u) + (BigOffset(offset) ? 8u : 0u);
  return (zip64 > 0 ? 4u + zip64 : 0u) + 4u + kTimestampSize;
}

std::uint16_t VersionNeeded(const ArchiveEntry& e, std::uint64_t offset) {
  return BigSize(e) || BigOffset(offset) ? kVersionZip64 : kVersionPlain;
}

void Timestamp(Writer& w, const ArchiveEntry& e) {
  w.U16(kTimestampExtra);
  w.U16(kTimestampSize);
  w.U8(kTimestampHasMtime);
  w.U32(static_cast<std::uint32_t>(e.mtime));
}

}  // namespace

DosTime ToDosTime(const std::tm& local) {
  const int year = local.tm_year + 1900;
  if (year < 1980) return DosTime{static_cast<std::uint16_t>((1 << 5) | 1), 0};
  if (year > 2107) {
    return DosTime{static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31),
                   static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29)};
  }
  // tm_sec may be 60 in a leap second, which halved would give 30; the field's largest valid value
  // is 29.
  const int second = std::min(local.tm_sec, 59);
  return DosTime{static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday),
                 static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (second / 2))};
}

// Two passes, as the central directory starts only where the last file's data ends. One entry
// "a.txt" of 100 bytes has a local header of 30 + 5 + 9 = 44, so the directory starts at 144; its
// header takes 46 + 5 + 9 = 60, the end record starts at 204 and the archive has 226 bytes.
Result<Layout> Layout::Plan(std::vector<ArchiveEntry> entries) {
  Layout l;
  l.entries_.reserve(entries.size());
  std::uint64_t at = 0;
  for (auto& e : entries) {
    if (e.name.size() > kMax16) return MakeError("zip: name too long: " + e.name.substr(0, 64) + "...");
    Placed p;
    p.local_offset = at;
    p.local_size = static_cast<std::uint32_t>(kLocalFixed + e.name.size() + LocalExtraSize(e));
    at += p.local_size + e.size;
    // The move empties e, so its name and size must be used before this.
    p.entry = std::move(e);
    l.entries_.push_back(std::move(p));
  }
  l.central_offset_ = at;
  for (auto& p : l.entries_) {
    p.central_offset = at;
    at += kCentralFixed + p.entry.name.size() + CentralExtraSize(p.entry, p.local_offset);
  }
  l.end_offset_ = at;
  // Needs end_offset_ set above, since CentralDirectorySize subtracts from it.
  l.zip64_end_ = l.entries_.size() >= kMax16 || l.CentralDirectorySize() >= kMax32 || l.central_offset_ >= kMax32;
  l.size_ = at + (l.zip64_end_ ? kZip64EndSize + kZip64LocatorSize : 0) + kEndSize;
  return l;
}

std::string Layout::LocalHeader(std::size_t i) const {
  const Placed& p = entries_[i];
  const ArchiveEntry& e = p.entry;
  std::string out;
  out.reserve(p.local_size);
  Writer w(out);
  w.U32(kLocalSignature);
  w.U16(VersionNeeded(e, p.local_offset));
  w.U16(kFlagUtf8);
  w.U16(kMethodStored);
  w.U16(e.dos.time);
  w.U16(e.dos.date);
  w.U32(e.crc32);
  const std::uint64_t size32 = BigSize(e) ? kMax32 : e.size;
  w.U32(size32);  // compressed
  w.U32(size32);  // uncompressed
  w.U16(e.name.size());
  w.U16(LocalExtraSize(e));
  w.Text(e.name);
  if (BigSize(e)) {
    w.U16(kZip64Extra);
    w.U16(16);
    w.U64(e.size);  // uncompressed
    w.U64(e.size);  // compressed
  }
  Timestamp(w, e);
  return out;
}

std::string Layout::CentralHeader(std::size_t i) const {
  const Placed& p = entries_[i];
  const ArchiveEntry& e = p.entry;
  std::string out;
  out.reserve(kCentralFixed + e.name.size() + CentralExtraSize(e, p.local_offset));
  Writer w(out);
  const std::uint16_t needed = VersionNeeded(e, p.local_offset);
  w.U32(kCentralSignature);
  w.U16(kMadeByUnix | needed);
  w.U16(needed);
  w.U16(kFlagUtf8);
  w.U16(kMethodStored);
  w.U16(e.dos.time);
  w.U16(e.dos.date);
  w.U32(e.crc32);
  const std::uint64_t size32 = BigSize(e) ? kMax32 : e.size;
  w.U32(size32);
  w.U32(size32);
  w.U16(e.name.size());
  w.U16(CentralExtraSize(e, p.local_offset));
  w.U16(0);  // comment
  w.U16(0);  // disk
  w.U16(0);  // internal attributes
  w.U32(kExternalAttributes);
  w.U32(BigOffset(p.local_offset) ? kMax32 : p.local_offset);
  w.Text(e.name);
  // A reader finds the values by which classic fields hold the marker, so their order is fixed:
  // sizes first, then the offset.
  const std::size_t zip64 = (BigSize(e) ? 16u : 0u) + (BigOffset(p.local_offset) ? 8u : 0u);
  if (zip64 > 0) {
    w.U16(kZip64Extra);
    w.U16(zip64);
    if (BigSize(e)) {
      w.U64(e.size);  // uncompressed
      w.U64(e.size);  // compressed
    }
    if (BigOffset(p.local_offset)) w.U64(p.local_offset);
  }
  Timestamp(w, e);
  return out;
}

std::string Layout::End() const {
  std::string out;
  Writer w(out);
  const std::uint64_t count = entries_.size();
  const std::uint64_t cd_size = CentralDirectorySize();
  if (zip64_end_) {
    w.U32(kZip64EndSignature);
    // The length leaves out the signature (4) and this field (8): 56 - 12 = 44.
    w.U64(kZip64EndSize - 12);  // the record after this field
    w.U16(kMadeByUnix | kVersionZip64);
    w.U16(kVersionZip64);
    w.U32(0);  // this disk
    w.U32(0);  // the central directory's disk
    w.U64(count);
    w.U64(count);
    w.U64(cd_size);
    w.U64(central_offset_);
    w.U32(kZip64LocatorSignature);
    w.U32(0);  // the zip64 end record's disk
    // The zip64 end record directly follows the central directory, so it starts at end_offset_.
    w.U64(end_offset_);
    w.U32(1);  // disks in all
  }
  const std::uint64_t count16 = count >= kMax16 ? kMax16 : count;
  w.U32(kEndSignature);
  w.U16(0);
  w.U16(0);
  w.U16(count16);
  w.U16(count16);
  w.U32(cd_size >= kMax32 ? kMax32 : cd_size);
  w.U32(central_offset_ >= kMax32 ? kMax32 : central_offset_);
  w.U16(0);  // comment
  return out;
}

// Tests the regions from the back. A piece never crosses a header or file boundary, so it may be
// shorter than max. An empty archive has both offsets at 0 and goes straight to End.
Piece Layout::PieceAt(std::uint64_t pos, std::uint64_t max) const {
  Piece piece;
  // Generated bytes from `start` (the archive offset of `bytes`), cut to
  // the piece.
  auto generated = [&piece, pos, max](std::uint64_t start, std::string bytes) {
    // The whole record is built again for each call, even when only its tail is wanted.
    const auto skip = static_cast<std::size_t>(pos - start);
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() - skip, max));
    piece.bytes = bytes.substr(skip, n);
    piece.length = n;
    return piece;
  };
  if (pos >= end_offset_) return generated(end_offset_, End());
  if (pos >= central_offset_) {
    // The entry before the first one that starts after pos holds it. There always is one, as the
    // first central header starts at central_offset_.
    auto it = std::upper_bound(entries_.begin(), entries_.end(), pos,
                               [](std::uint64_t v, const Placed& p) { return v < p.central_offset; });
    const auto i = static_cast<std::size_t>(it - entries_.begin()) - 1;
    return generated(entries_[i].central_offset, CentralHeader(i));
  }
  auto it = std::upper_bound(entries_.begin(), entries_.end(), pos,
                             [](std::uint64_t v, const Placed& p) { return v < p.local_offset; });
  const auto i = static_cast<std::size_t>(it - entries_.begin()) - 1;
  const Placed& p = entries_[i];
  const std::uint64_t data = p.local_offset + p.local_size;
  // An empty file's data offset equals the start of the next record, so the search never lands
  // past its header and no piece of length 0 comes out. In the example above, pos 50 gives file
  // offset 6 and up to 94 bytes.
  if (pos < data) return generated(p.local_offset, LocalHeader(i));
  piece.file = i;
  piece.file_offset = pos - data;
  piece.length = std::min(p.entry.size - piece.file_offset, max);
  return piece;
}

}  // namespace quenara::platform::zip
