/*
 * Checks how a ZIP layout turns a list of entries into bytes: the headers, the end records and the
 * switch to ZIP64. Tests plan a layout through Plan and read fields back with Le at fixed offsets.
 * Since a layout needs only sizes and checksums, entries of 4 GiB and more are tested without any
 * data. The range test builds small archives with real contents, joins pieces from PieceAt in
 * Render, and parses the result in ExpectReadable before comparing random slices with it.
 */
#include "platform/zip/layout.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/zip/crc32.hpp"

namespace quenara::platform::zip {
namespace {

// Reads a little-endian integer by starting at the highest byte and shifting down: the bytes 50 4b
// give 0x4b50. A read past the end throws from at() instead of returning garbage.
std::uint64_t Le(const std::string& s, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(at + static_cast<std::size_t>(i)));
  return v;
}

ArchiveEntry MakeEntry(std::string name, std::uint64_t size, std::uint32_t crc = 0) {
  ArchiveEntry e;
  e.name = std::move(name);
  e.size = size;
  e.crc32 = crc;
  // In hex this is 0x6a2c502d, which appears as the bytes 2d 50 2c 6a in the expected timestamp
  // extras.
  e.mtime = 1781289005;  // 2026-06-12 18:30:05 UTC
  e.dos = DosTime{0x5ccc, 0x93c2};
  return e;
}

Layout Plan(std::vector<ArchiveEntry> entries) {
  auto l = Layout::Plan(std::move(entries));
  // ASSERT_TRUE would not compile here, because it returns void and this function returns a value.
  EXPECT_TRUE(l.ok());
  return std::move(l).value();
}

TEST(ZipLayoutTest, EncodesAPlainEntry) {
  const Layout l = Plan({MakeEntry("guest/a.txt", 3, Crc32("abc"))});
  const std::string local = l.LocalHeader(0);
  // 30 fixed bytes, 11 of name and 9 of timestamp make 50. The length is passed explicitly because
  // the text holds NUL bytes, at which a plain C string would end.
  const std::string want_local =
      std::string("PK\x03\x04\x14\x00\x00\x08\x00\x00\xc2\x93\xcc\x5c\xc2\x41\x24\x35\x03\x00\x00\x00\x03\x00\x00\x00"
                  "\x0b\x00\x09\x00guest/a.txtUT\x05\x00\x01\x2d\x50\x2c\x6a",
                  50);
  EXPECT_EQ(local, want_local);

  const std::string central = l.CentralHeader(0);
  ASSERT_EQ(central.size(), 46u + 11 + 9);
  EXPECT_EQ(Le(central, 0, 4), 0x02014b50u);
  EXPECT_EQ(Le(central, 4, 2), 0x0314u);   // made by Unix, 2.0
  EXPECT_EQ(Le(central, 6, 2), 20u);       // needed
  EXPECT_EQ(Le(central, 8, 2), 0x0800u);   // UTF-8 names
  EXPECT_EQ(Le(central, 16, 4), 0x352441c2u);
  EXPECT_EQ(Le(central, 20, 4), 3u);
  EXPECT_EQ(Le(central, 24, 4), 3u);
  EXPECT_EQ(Le(central, 30, 2), 9u);       // extra: the timestamp alone
  // The Unix mode, a regular file with rw-r--r--, sits in the upper 16 bits of the external
  // attributes.
  EXPECT_EQ(Le(central, 38, 4), 0100644u << 16);
  EXPECT_EQ(Le(central, 42, 4), 0u);       // local header offset
  // The extra field starts after the 46 fixed bytes and the 11 of the name.
  EXPECT_EQ(central.substr(57), std::string("UT\x05\x00\x01\x2d\x50\x2c\x6a", 9));

  const std::string end = l.End();
  ASSERT_EQ(end.size(), 22u);
  EXPECT_EQ(Le(end, 0, 4), 0x06054b50u);
  EXPECT_EQ(Le(end, 8, 2), 1u);
  EXPECT_EQ(Le(end, 10, 2), 1u);
  EXPECT_EQ(Le(end, 12, 4), central.size());
  // The central directory follows the 3 data bytes directly, with no data descriptor between them.
  EXPECT_EQ(Le(end, 16, 4), local.size() + 3);
  EXPECT_EQ(l.Size(), local.size() + 3 + central.size() + end.size());
}

TEST(ZipLayoutTest, DosTimeOfLocalCalendar) {
  struct Case {
    int year, month, day, hour, minute, second;
    DosTime want;
  };
  // DOS time counts seconds in twos, so 59 is stored as 29 and reads back as 58. Second 60 would
  // give 30, beyond the last valid value, and is held at 29 too.
  const std::vector<Case> cases = {
      {2026, 6, 12, 18, 30, 5, {0x5ccc, 0x93c2}},
      {1980, 1, 1, 0, 0, 0, {0x0021, 0}},
      {1970, 1, 1, 12, 0, 0, {0x0021, 0}},        // before DOS time: its first day
      {2107, 12, 31, 23, 59, 59, {0xff9f, 0xbf7d}},
      {2200, 1, 1, 0, 0, 0, {0xff9f, 0xbf7d}},    // after it: its last second
      {2026, 6, 30, 23, 59, 60, {0x5cde, 0xbf7d}},  // a leap second
  };
  for (const auto& c : cases) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0.
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    const DosTime got = ToDosTime(tm);
    EXPECT_EQ(got.date, c.want.date) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(got.time, c.want.time) << c.hour << ":" << c.minute << ":" << c.second;
  }
}

// Where each threshold lies: an entry's size, its local header's offset,
// the central directory's offset and the entry count each switch to ZIP64
// at 0xFFFFFFFF (0xFFFF), and not one below.
TEST(ZipLayoutTest, SwitchesToZip64ExactlyAtEachThreshold) {
  // The last size has 32 zero low bits, so a value merely truncated to 32 bits would show up as 0.
  for (const std::uint64_t size : {kMax32 - 1, kMax32, kMax32 + 1, std::uint64_t{5} << 32}) {
    SCOPED_TRACE(size);
    const bool big = size >= kMax32;
    const Layout l = Plan({MakeEntry("big.bin", size)});
    const std::string local = l.LocalHeader(0);
    EXPECT_EQ(Le(local, 4, 2), big ? 45u : 20u);
    EXPECT_EQ(Le(local, 18, 4), big ? kMax32 : size);
    EXPECT_EQ(Le(local, 22, 4), big ? kMax32 : size);
    // The ZIP64 extra takes 4 bytes of tag and length plus two 8-byte sizes: 20, and 9 for the
    // timestamp make 29.
    EXPECT_EQ(Le(local, 28, 2), big ? 29u : 9u);
    if (big) {
      // "big.bin" has 7 bytes, so the local extra starts at 30 + 7 = 37 and the central one at 46
      // + 7 = 53.
      EXPECT_EQ(Le(local, 37, 2), 1u);
      EXPECT_EQ(Le(local, 39, 2), 16u);
      EXPECT_EQ(Le(local, 41, 8), size);
      EXPECT_EQ(Le(local, 49, 8), size);
    }
    const std::string central = l.CentralHeader(0);
    EXPECT_EQ(Le(central, 6, 2), big ? 45u : 20u);
    EXPECT_EQ(Le(central, 20, 4), big ? kMax32 : size);
    EXPECT_EQ(Le(central, 30, 2), big ? 29u : 9u);
    EXPECT_EQ(Le(central, 42, 4), 0u);
    if (big) {
      EXPECT_EQ(Le(central, 53, 2), 1u);
      EXPECT_EQ(Le(central, 55, 2), 16u);
      EXPECT_EQ(Le(central, 57, 8), size);
    }
    // The central directory lies past 4 GiB in every case here.
    EXPECT_TRUE(l.HasZip64End());
  }

  // The second entry's local header at 0xFFFFFFFE, 0xFFFFFFFF.
  const std::uint64_t first_header = 30 + 5 + 9;
  for (const std::uint64_t offset : {kMax32 - 1, kMax32}) {
    SCOPED_TRACE(offset);
    // The first entry's 44-byte header and its data end exactly at `offset`. Its own size stays
    // below the threshold, so its header gains no ZIP64 extra that would shift the second entry.
    const Layout l = Plan({MakeEntry("a.bin", offset - first_header), MakeEntry("b.bin", 1)});
    ASSERT_EQ(l.LocalHeaderOffset(1), offset);
    const std::string local = l.LocalHeader(1);
    EXPECT_EQ(Le(local, 4, 2), offset >= kMax32 ? 45u : 20u);
    EXPECT_EQ(Le(local, 28, 2), 9u);  // a local header names no offset
    const std::string central = l.CentralHeader(1);
    if (offset < kMax32) {
      EXPECT_EQ(Le(central, 6, 2), 20u);
      EXPECT_EQ(Le(central, 42, 4), offset);
      EXPECT_EQ(Le(central, 30, 2), 9u);
    } else {
      EXPECT_EQ(Le(central, 6, 2), 45u);
      EXPECT_EQ(Le(central, 42, 4), kMax32);
      // Only the value that overflowed goes into the ZIP64 extra: 8 bytes of offset, without the
      // sizes, which fit their 32-bit fields.
      EXPECT_EQ(Le(central, 30, 2), 4u + 8 + 9);
      EXPECT_EQ(Le(central, 51, 2), 1u);
      EXPECT_EQ(Le(central, 53, 2), 8u);
      EXPECT_EQ(Le(central, 55, 8), offset);
    }
  }

  // The central directory at 0xFFFFFFFE, 0xFFFFFFFF.
  for (const std::uint64_t cd : {kMax32 - 1, kMax32}) {
    SCOPED_TRACE(cd);
    const Layout l = Plan({MakeEntry("a.bin", cd - first_header)});
    ASSERT_EQ(l.CentralDirectoryOffset(), cd);
    EXPECT_EQ(l.HasZip64End(), cd >= kMax32);
    const std::string end = l.End();
    // 98 is the ZIP64 end record (56), its locator (20) and the classic end record (22), in that
    // order.
    ASSERT_EQ(end.size(), cd >= kMax32 ? 98u : 22u);
    const std::string eocd = end.substr(end.size() - 22);
    EXPECT_EQ(Le(eocd, 16, 4), cd);  // 0xFFFFFFFF is also the marker
    if (cd >= kMax32) {
      EXPECT_EQ(Le(end, 0, 4), 0x06064b50u);
      // The record's size field leaves out the signature and itself: 56 - 12 = 44.
      EXPECT_EQ(Le(end, 4, 8), 44u);
      EXPECT_EQ(Le(end, 14, 2), 45u);
      EXPECT_EQ(Le(end, 24, 8), 1u);
      EXPECT_EQ(Le(end, 32, 8), 1u);
      EXPECT_EQ(Le(end, 40, 8), l.CentralDirectorySize());
      EXPECT_EQ(Le(end, 48, 8), cd);
      EXPECT_EQ(Le(end, 56, 4), 0x07064b50u);
      // The locator points to the ZIP64 end record, which starts right where the central directory
      // ends.
      EXPECT_EQ(Le(end, 64, 8), l.CentralDirectoryOffset() + l.CentralDirectorySize());
      EXPECT_EQ(Le(end, 72, 4), 1u);
      EXPECT_EQ(Le(eocd, 10, 2), 1u);  // the count still fits
    }
  }

  // 0xFFFE and 0xFFFF entries.
  for (const std::size_t count : {std::size_t{0xFFFE}, std::size_t{0xFFFF}}) {
    SCOPED_TRACE(count);
    std::vector<ArchiveEntry> entries;
    for (std::size_t i = 0; i < count; ++i) entries.push_back(MakeEntry("f" + std::to_string(i), 0));
    const Layout l = Plan(std::move(entries));
    EXPECT_EQ(l.HasZip64End(), count >= 0xFFFF);
    const std::string end = l.End();
    const std::string eocd = end.substr(end.size() - 22);
    // For 0xFFFF entries the true count and the ZIP64 marker are the same value, so one check
    // covers both cases.
    EXPECT_EQ(Le(eocd, 8, 2), count);
    EXPECT_EQ(Le(eocd, 10, 2), count);
    EXPECT_EQ(Le(eocd, 16, 4), l.CentralDirectoryOffset());  // small: no marker
    if (count >= 0xFFFF) {
      EXPECT_EQ(Le(end, 32, 8), count);
    }
  }
}

TEST(ZipLayoutTest, RefusesANameTooLongForAHeader) {
  // The name length is a 16-bit field, so 65535 bytes is the most a header can describe.
  EXPECT_FALSE(Layout::Plan({MakeEntry(std::string(70000, 'n'), 1)}).ok());
}

// Small files whose bytes are known, for archives rendered in full.
struct Fixture {
  // data[i] holds the contents of layout entry i; Render and ExpectReadable rely on the two
  // sharing their order.
  std::vector<std::string> data;
  Layout layout = Plan({});
};

Fixture SmallArchive(std::uint32_t seed, std::size_t files) {
  std::mt19937 rng(seed);
  Fixture f;
  std::vector<ArchiveEntry> entries;
  for (std::size_t i = 0; i < files; ++i) {
    // About a third of the files are empty, so headers of neighbouring entries also meet with no
    // data between them. The others have at most 699 bytes.
    std::string bytes(rng() % 3 == 0 ? 0 : rng() % 700, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    entries.push_back(MakeEntry("guest " + std::to_string(i % 3) + "/file-" + std::to_string(i) + ".bin",
                         bytes.size(), Crc32(bytes)));
    // The move comes last, since the entry's size and checksum are taken from `bytes` above.
    f.data.push_back(std::move(bytes));
  }
  f.layout = Plan(std::move(entries));
  return f;
}

// The archive's bytes from `pos`, `length` long, pieced together in steps
// of at most `step`.
std::string Render(const Fixture& f, std::uint64_t pos, std::uint64_t length, std::uint64_t step) {
  std::string out;
  const std::uint64_t end = pos + length;
  while (pos < end) {
    // A piece may be shorter than requested, so the position advances by p.length, and each piece
    // must hold at least one byte for the loop to progress.
    const Piece p = f.layout.PieceAt(pos, std::min(step, end - pos));
    EXPECT_GT(p.length, 0u);
    EXPECT_LE(p.length, end - pos);
    // A piece either names a range of an entry's file, leaving `bytes` empty, or carries header
    // bytes itself.
    if (p.file) {
      EXPECT_TRUE(p.bytes.empty());
      out += f.data.at(*p.file).substr(static_cast<std::size_t>(p.file_offset), static_cast<std::size_t>(p.length));
    } else {
      EXPECT_EQ(p.bytes.size(), p.length);
      out += p.bytes;
    }
    pos += p.length;
  }
  return out;
}

// Reads the archive the way an unpacker does: from the end record to the
// central directory, from each central header to its local header and data.
void ExpectReadable(const Fixture& f, const std::string& zip) {
  ASSERT_GE(zip.size(), 22u);
  // The end record is the last 22 bytes because these archives have no trailing comment.
  const std::size_t eocd = zip.size() - 22;
  ASSERT_EQ(Le(zip, eocd, 4), 0x06054b50u);
  const std::uint64_t count = Le(zip, eocd + 10, 2);
  ASSERT_EQ(count, f.data.size());
  std::size_t at = static_cast<std::size_t>(Le(zip, eocd + 16, 4));
  // This also shows that nothing, such as a ZIP64 record, lies between the central directory and
  // the end record.
  ASSERT_EQ(eocd - at, Le(zip, eocd + 12, 4));
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_EQ(Le(zip, at, 4), 0x02014b50u) << "entry " << i;
    const auto name_len = static_cast<std::size_t>(Le(zip, at + 28, 2));
    const std::string name = zip.substr(at + 46, name_len);
    const auto local = static_cast<std::size_t>(Le(zip, at + 42, 4));
    const std::uint64_t crc = Le(zip, at + 16, 4);
    const std::uint64_t size = Le(zip, at + 24, 4);
    ASSERT_EQ(Le(zip, local, 4), 0x04034b50u) << name;
    EXPECT_EQ(zip.substr(local + 30, name_len), name);
    EXPECT_EQ(Le(zip, local + 14, 4), crc);
    // The extra length comes from the local header itself, as it may differ from the central one.
    const std::size_t data = local + 30 + name_len + static_cast<std::size_t>(Le(zip, local + 28, 2));
    const std::string bytes = zip.substr(data, static_cast<std::size_t>(size));
    EXPECT_EQ(bytes, f.data[i]) << name;
    EXPECT_EQ(Crc32(bytes), crc) << name;
    // The next central header follows this one's name, extra field and comment.
    at += 46 + name_len + static_cast<std::size_t>(Le(zip, at + 30, 2) + Le(zip, at + 32, 2));
  }
  EXPECT_EQ(at, eocd);
}

TEST(ZipLayoutTest, AnyRangeIsTheSameSliceOfTheWholeArchive) {
  for (const std::size_t files : {std::size_t{0}, std::size_t{1}, std::size_t{17}}) {
    SCOPED_TRACE(files);
    const Fixture f = SmallArchive(static_cast<std::uint32_t>(files), files);
    // With the largest possible step, only the end of the archive limits a request.
    const std::string whole = Render(f, 0, f.layout.Size(), ~std::uint64_t{0});
    ASSERT_EQ(whole.size(), f.layout.Size());
    ExpectReadable(f, whole);

    std::mt19937_64 rng(42);
    for (int i = 0; i < 400; ++i) {
      // Even with no files the archive has its 22-byte end record, so the modulus is never zero.
      // The length is at least 1 and never runs past the end.
      const std::uint64_t start = rng() % whole.size();
      const std::uint64_t length = 1 + rng() % (whole.size() - start);
      // Steps of 1 to 97 bytes make requests begin and stop in the middle of headers and file
      // data.
      const std::uint64_t step = 1 + rng() % 97;
      ASSERT_EQ(Render(f, start, length, step), whole.substr(start, length))
          << "range " << start << "+" << length << " in steps of " << step;
    }
  }
}

}  // namespace
}  // namespace quenara::platform::zip
