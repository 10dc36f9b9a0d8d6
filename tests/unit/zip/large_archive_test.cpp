// An archive past 4 GiB, streamed from a sparse file to a sparse file, read
// back by Info-ZIP's unzip (which checks every CRC) and Python's zipfile
// (the zip64 records). The files are sparse, so this costs two reads of
// 4 GiB of holes and no disk space; without unzip or
// python3 (the Windows build's tests run under wine) it is skipped.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <zlib.h>

#include <gtest/gtest.h>

#include "platform/zip/crc32.hpp"
#include "platform/zip/layout.hpp"
#include "unit/support/temp_dir.hpp"

namespace quenara::platform::zip {
namespace {

namespace fs = std::filesystem;

bool HaveTool(const std::string& probe) { return std::system((probe + " >/dev/null 2>&1").c_str()) == 0; }

void Poke(const fs::path& file, std::uint64_t at, const std::string& bytes) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good());
}

// Writes the archive to `out`, leaving every all-zero MiB of the files'
// data as a hole.
void Stream(const Layout& layout, const std::vector<fs::path>& sources, const fs::path& out) {
  { std::ofstream create(out, std::ios::binary); }
  fs::resize_file(out, layout.Size());
  std::fstream o(out, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<char> buf(kCrcStep);
  static const std::array<char, kCrcStep> kZeros{};
  std::uint64_t pos = 0;
  while (pos < layout.Size()) {
    const Piece p = layout.PieceAt(pos, layout.Size() - pos);
    if (!p.file) {
      o.seekp(static_cast<std::streamoff>(pos));
      o.write(p.bytes.data(), static_cast<std::streamsize>(p.bytes.size()));
    } else {
      std::ifstream in(sources[*p.file], std::ios::binary);
      in.seekg(static_cast<std::streamoff>(p.file_offset));
      for (std::uint64_t done = 0; done < p.length;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), p.length - done));
        in.read(buf.data(), static_cast<std::streamsize>(n));
        ASSERT_EQ(static_cast<std::size_t>(in.gcount()), n);
        if (std::memcmp(buf.data(), kZeros.data(), n) != 0) {
          o.seekp(static_cast<std::streamoff>(pos + done));
          o.write(buf.data(), static_cast<std::streamsize>(n));
        }
        done += n;
      }
    }
    ASSERT_TRUE(o.good());
    pos += p.length;
  }
}

// The CRC-32 of `crc`'s bytes followed by `n` zero bytes, without reading
// them: zlib combines the CRCs of zero runs of doubling length.
std::uint32_t ThenZeros(std::uint32_t crc, std::uint64_t n) {
  std::uint32_t run = Crc32(std::string(1, '\0'));  // of one zero
  for (std::uint64_t len = 1; n > 0; len *= 2) {
    if ((n & 1) != 0) crc = static_cast<std::uint32_t>(crc32_combine(crc, run, static_cast<z_off_t>(len)));
    run = static_cast<std::uint32_t>(crc32_combine(run, run, static_cast<z_off_t>(len)));
    n >>= 1;
  }
  return crc;
}

TEST(ZipLargeArchiveTest, AnArchivePast4GiBReadsBackWithUnzipAndZipfile) {
  if (!HaveTool("unzip -v") || !HaveTool("python3 -c pass")) GTEST_SKIP() << "needs unzip and python3";
  if (sizeof(z_off_t) < 8) GTEST_SKIP() << "zlib's offsets are 32 bits here";
  testing::TempDir dir;
  const std::uint64_t big_size = (std::uint64_t{41} << 30) / 10;  // 4.1 GiB
  const fs::path big = dir.path() / "big.bin";
  { std::ofstream create(big, std::ios::binary); }
  fs::resize_file(big, big_size);
  const std::uint64_t across = (std::uint64_t{1} << 32) - 2;
  Poke(big, 0, "start");
  Poke(big, across, "across 4 GiB");
  Poke(big, big_size - 3, "end");
  std::uint32_t big_crc = ThenZeros(Crc32("start"), across - 5);
  big_crc = ThenZeros(Crc32("across 4 GiB", big_crc), big_size - 3 - across - 12);
  big_crc = Crc32("end", big_crc);
  // The sum of the whole file is checked by the unpackers below.
  const fs::path small = dir.path() / "small.txt";
  std::ofstream(small, std::ios::binary) << "after the big one";

  std::vector<ArchiveEntry> entries;
  auto small_sum = FileCrc32(small);
  ASSERT_TRUE(small_sum.ok()) << small_sum.error().message;
  for (const auto& [name, size, crc] : {std::tuple{"guest/big.bin", big_size, big_crc},
                                        std::tuple{"guest/small.txt", small_sum->size, small_sum->crc32}}) {
    ArchiveEntry e;
    e.name = name;
    e.size = size;
    e.crc32 = crc;
    e.mtime = 1781289005;
    e.dos = DosTime{0x5ccc, 0x93c2};
    entries.push_back(e);
  }
  auto layout = Layout::Plan(std::move(entries));
  ASSERT_TRUE(layout.ok());
  ASSERT_TRUE(layout->HasZip64End());
  ASSERT_GT(layout->LocalHeaderOffset(1), kMax32);

  const fs::path zip = dir.path() / "export.zip";
  Stream(*layout, {big, small}, zip);

  const std::string quoted = "'" + zip.string() + "'";
  EXPECT_EQ(std::system(("unzip -tq " + quoted + " >/dev/null").c_str()), 0);
  const std::string python =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert [(i.filename, i.file_size) for i in z.infolist()] == "
      "[('guest/big.bin', " + std::to_string(big_size) + "), ('guest/small.txt', 17)], z.infolist()\n"
      "assert z.read('guest/small.txt') == b'after the big one'\n"
      "with z.open('guest/big.bin') as f:\n"
      "    assert f.read(5) == b'start'\n";
  const fs::path script = dir.path() / "check.py";
  std::ofstream(script) << python;
  EXPECT_EQ(std::system(("python3 '" + script.string() + "' " + quoted).c_str()), 0);
}

}  // namespace
}  // namespace quenara::platform::zip
