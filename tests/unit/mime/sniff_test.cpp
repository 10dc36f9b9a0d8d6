/*
 * Checks type detection by leading bytes at two levels: DetectContentType names a type for
 * arbitrary bytes, and sniffMIME accepts only the supported upload types, giving each a file
 * extension and refusing the rest with the detected type in the error. Uploads are written to a
 * temporary folder under misleading names as well as fitting ones, to show that only the content
 * counts. A helper builds the "ftyp" boxes that MP4, HEIC and QuickTime files begin with.
 */
#include "platform/mime/media.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/mime/sniff.hpp"
#include "unit/support/temp_dir.hpp"

namespace quenara::platform::mime {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// An ISO base media "ftyp" box: size, "ftyp", major brand, a zero minor
// version, then the compatible brands.
std::string Ftyp(std::string_view major, std::string_view compatible) {
  // The fixed part is four fields of 4 bytes: size, "ftyp", major brand and minor version. With
  // the two brands "isomiso2" the size is 16 + 8 = 24. Each brand passed in has to be 4 characters
  // long.
  const auto size = static_cast<std::uint32_t>(16 + compatible.size());
  std::string box;
  // Writes the size as four bytes, highest first, so 24 becomes 00 00 00 18.
  for (int shift = 24; shift >= 0; shift -= 8) box += static_cast<char>((size >> shift) & 0xFF);
  box.append("ftyp").append(major).append(4, '\0').append(compatible);
  return box;
}

fs::path WriteFile(const fs::path& dir, const std::string& name, const std::string& bytes) {
  const fs::path file = dir / name;
  // The temporary stream is closed at the end of this statement, so the bytes are on disk when the
  // path is returned. Binary mode keeps line feeds from being changed on Windows.
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

// Every upload is sniffed from a file on disk under the name the client gave;
// the name must never sway the result.
TEST(SniffMIME, DecidesUploadTypesFromFirstBytes) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string type;
    std::string extension;
    std::string error = {};  // set when refused
  };
  // The s suffix keeps bytes after a NUL that a plain literal would lose. Some literals are split
  // because a following letter such as "A" or "f" would be read as part of the hex escape. The
  // "M4V " file passes through "mp42" in its brand list, while the AVIF file is refused although
  // it lists "mif1", which is accepted as a major brand. Matroska shares its leading bytes with
  // WebM and gets that type. An empty file is detected as text and so refused.
  const std::vector<Case> cases = {
      {"photo.jpg", "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00"s, "image/jpeg", ".jpg"},
      {"IMG_0001.PNG", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png", ".png"},
      {"really-a-png.jpg", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png", ".png"},
      {"old.gif", "GIF87a\x01\x00\x01\x00"s, "image/gif", ".gif"},
      {"new.gif", "GIF89a\x01\x00\x01\x00"s, "image/gif", ".gif"},
      {"pic.webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp", ".webp"},
      {"clip.avi", "RIFF\x24\x00\x00\x00" "AVI LIST"s, "video/x-msvideo", ".avi"},
      {"mp4-by-brand-list.m4v", Ftyp("M4V ", "isommp42") + "\x00\x00\x00\x08" "free"s, "video/mp4", ".mp4"},
      {"mp4-by-isom.mp4", Ftyp("isom", "isomiso2") + "\x00\x00\x00\x08" "free"s, "video/mp4", ".mp4"},
      {"iphone.heic", Ftyp("heic", "mif1heic"), "image/heic", ".heic"},
      {"burst.heic", Ftyp("heix", "mif1heix"), "image/heic", ".heic"},
      {"generic.heif", Ftyp("mif1", "mif1heic"), "image/heic", ".heic"},
      {"movie.mov", Ftyp("qt  ", "qt  "), "video/quicktime", ".mov"},
      {"film.mkv", "\x1A\x45\xDF\xA3\x01\x00\x00\x00\x00\x00\x00\x23\x42\x86\x81\x01\x42\x82\x88matroska"s,
       "video/webm", ".webm"},
      {"image.avif", Ftyp("avif", "avifmif1miaf"), "", "", "unsupported type: application/octet-stream"},
      {"doc.pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", "", "", "unsupported type: application/pdf"},
      {"empty.jpg", "", "", "", "unsupported type: text/plain; charset=utf-8"},
      // 11 bytes: too short for the brand test, though bytes 8-10 read "mp4".
      {"short.mp4", Ftyp("mp42", "").substr(0, 11), "", "", "unsupported type: application/octet-stream"},
      {"page.jpg", "<html><body>hi</body></html>", "", "", "unsupported type: text/html; charset=utf-8"},
      {"noise.bin", "\x00\x9C\x17\xE4\x5A\x03\xB1\x7F\xC8\x22\x0E\xD5"s, "", "",
       "unsupported type: application/octet-stream"},
  };
  const quenara::testing::TempDir dir("quenara-mime-test-");
  for (const auto& c : cases) {
    auto got = sniffMIME(WriteFile(dir.path(), c.name, c.bytes));
    // An expected error marks a refusal; otherwise type and extension are compared.
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok()) << c.name << " sniffed as " << got->type;
      EXPECT_EQ(got.error().message, c.error) << c.name;
    } else {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message;
      EXPECT_EQ(got->type, c.type) << c.name;
      EXPECT_EQ(got->extension, c.extension) << c.name;
    }
  }
}

TEST(SniffMIME, ReportsOpenAndReadErrors) {
  const quenara::testing::TempDir dir("quenara-mime-test-");
  const fs::path missing = dir.path() / "gone";
  auto open = sniffMIME(missing);
  ASSERT_FALSE(open.ok());
  // The open error names the path; the read error further down carries the bare system text.
  EXPECT_EQ(open.error().message, "open " + missing.string() + ": no such file or directory");
  EXPECT_EQ(open.error().code, std::errc::no_such_file_or_directory);

#if !defined(_WIN32)
  // A folder opens on POSIX systems, but reading it fails.
  auto read = sniffMIME(dir.path());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code, std::errc::is_a_directory) << read.error().message;
  EXPECT_EQ(read.error().message, "is a directory");
#endif
}

TEST(SniffMIME, ReadsOnlyTheFirst512Bytes) {
  // Read whole, this box would be complete and its mp42 brand would count.
  std::string far_brand = Ftyp("avc1", std::string(520, 'x') + "mp42");
  // The box is 16 + 524 = 540 bytes long and "mp42" starts at byte 536, behind the 512 bytes that
  // are read.
  std::istringstream in(far_brand);
  auto got = sniffMIME(in);
  ASSERT_FALSE(got.ok());
  // The position shows that nothing beyond the limit was taken from the stream. It would be -1 had
  // the read run into the end and failed.
  EXPECT_EQ(in.tellg(), 512);
}

TEST(DetectContentType, FollowsTheSniffingRules) {
  struct Case {
    std::string bytes;
    std::string type;
  };
  const std::string text = "text/plain; charset=utf-8";
  const std::string html = "text/html; charset=utf-8";
  const std::string binary = "application/octet-stream";
  // Known signatures win over the test for binary control bytes, which is why the icon and font
  // cases get their own types despite their NULs. Tab, form feed and escape still count as text,
  // 1F does not. Whitespace is skipped before HTML and XML but not before PDF. An HTML tag needs a
  // space or ">" behind it, so "<br" does not count as "<b". In "ftyp" boxes only brands inside
  // the stated size count: the "mp42" added after a 16-byte box is ignored.
  const std::vector<Case> cases = {
      {"", text},
      {"Hello, world\n", text},
      {"tab\tform feed\x0C escape\x1B", text},
      {"unit separator\x1F", binary},
      {std::string(512, 'a') + '\0', text},  // the NUL lies past the sniffed bytes
      {" \t\r\n\x0C<!doctype HTML>", html},
      {"<HtMl><body>", html},
      {"<p>", html},
      {"<b class=x>", html},
      {"<!-- note -->", html},
      {"<htmlx>", text},  // no tag-terminating byte
      {"<br", text},
      {"\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.4", "application/pdf"},
      {" %PDF-1.4", text},  // no leading whitespace for PDF
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF\x01", text},  // the BOM wins over the binary byte after it
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"BM\x36\x00\x00\x00"s, "image/bmp"},
      {".snd\x00\x00\x00\x18"s, "audio/basic"},
      {"FORM\x00\x00\x00\x20" "AIFFCOMM"s, "audio/aiff"},
      {"ID3\x03\x00"s, "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"RIFF\x24\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {Ftyp("isom", "isommp41"), "video/mp4"},
      {Ftyp("mp42", ""), "video/mp4"},
      {Ftyp("avif", "") + "mp42", binary},     // brand past the end of the box
      {"\x00\x00\x00\x14" "ftypavifmp42mif1"s, binary},  // minor version is not a brand
      {"\x00\x00\x00\x1A" "ftypmp42\x00\x00\x00\x00mp42mp41xx"s, binary},  // size not a multiple of 4
      {std::string(34, '\0') + "LP", "application/vnd.ms-fontobject"},
      {"\x00\x01\x00\x00\x00\x0F"s, "font/ttf"},
      {"OTTO\x00\x0B"s, "font/otf"},
      {"ttcf\x00\x01"s, "font/collection"},
      {"wOFF\x00\x01"s, "font/woff"},
      {"wOF2\x00\x01"s, "font/woff2"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"\x00" "asm\x01\x00\x00\x00"s, "application/wasm"},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the unprintable bytes, so a failing case can be told from the message.
    EXPECT_EQ(DetectContentType(c.bytes), c.type) << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace quenara::platform::mime
