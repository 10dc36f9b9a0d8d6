#include "platform/mime/sniff.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace quenara::platform::mime {

namespace {

using namespace std::string_view_literals;

bool IsWhitespace(unsigned char b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }

bool IsTagTerminating(unsigned char b) { return b == 0x20 || b == 0x3E; }

// Bytes that never occur in text; any one of them makes the data binary.
bool IsBinaryDataByte(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

unsigned char Byte(std::string_view data, std::size_t i) { return static_cast<unsigned char>(data[i]); }

unsigned char AsciiUpper(unsigned char b) { return b >= 'a' && b <= 'z' ? static_cast<unsigned char>(b - 0x20) : b; }

std::size_t SkipWhitespace(std::string_view data) {
  std::size_t i = 0;
  while (i < data.size() && IsWhitespace(Byte(data, i))) ++i;
  return i;
}

// "<" and a tag name, matched without regard to ASCII case after any leading
// whitespace, then a tag-terminating byte (space or ">").
bool MatchesHtmlTag(std::string_view data, std::string_view tag) {
  if (data.size() < tag.size() + 1) return false;
  const std::size_t start = SkipWhitespace(data);
  if (data.size() - start < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (AsciiUpper(Byte(data, start + i)) != static_cast<unsigned char>(tag[i])) return false;
  }
  return IsTagTerminating(Byte(data, start + tag.size()));
}

// A byte pattern: `head`, then `gap` bytes of any value, then `tail`. This
// covers every masked pattern we need, whose masks only ever blank out one
// run of bytes (the RIFF and FORM chunk sizes, the BOMs' third and fourth
// bytes, the Embedded OpenType header).
struct Signature {
  std::string_view head;
  std::size_t gap = 0;
  std::string_view tail = {};
  std::string_view type;
  bool skip_whitespace = false;
};

bool Matches(std::string_view data, const Signature& sig) {
  const std::size_t length = sig.head.size() + sig.gap + sig.tail.size();
  if (data.size() < length) return false;
  const std::size_t start = sig.skip_whitespace ? SkipWhitespace(data) : 0;
  if (data.size() - start < length) return false;
  return data.substr(start, sig.head.size()) == sig.head &&
         data.substr(start + sig.head.size() + sig.gap, sig.tail.size()) == sig.tail;
}

constexpr std::string_view kHtml = "text/html; charset=utf-8";

constexpr std::array kHtmlTags = {
    "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv, "<DIV"sv, "<FONT"sv, "<TABLE"sv,
    "<A"sv, "<STYLE"sv, "<TITLE"sv, "<B"sv, "<BODY"sv, "<BR"sv, "<P"sv, "<!--"sv,
};

// The rest of the text patterns, in the order they are tried after HTML.
constexpr std::array kTextSignatures = {
    Signature{.head = "<?xml", .type = "text/xml; charset=utf-8", .skip_whitespace = true},
    Signature{.head = "%PDF-", .type = "application/pdf"},
    Signature{.head = "%!PS-Adobe-", .type = "application/postscript"},
    Signature{.head = "\xFE\xFF", .gap = 2, .type = "text/plain; charset=utf-16be"},
    Signature{.head = "\xFF\xFE", .gap = 2, .type = "text/plain; charset=utf-16le"},
    Signature{.head = "\xEF\xBB\xBF", .gap = 1, .type = "text/plain; charset=utf-8"},
};

constexpr std::array kImageSignatures = {
    Signature{.head = "\x00\x00\x01\x00"sv, .type = "image/x-icon"},
    Signature{.head = "\x00\x00\x02\x00"sv, .type = "image/x-icon"},
    Signature{.head = "BM", .type = "image/bmp"},
    Signature{.head = "GIF87a", .type = "image/gif"},
    Signature{.head = "GIF89a", .type = "image/gif"},
    Signature{.head = "RIFF", .gap = 4, .tail = "WEBPVP", .type = "image/webp"},
    Signature{.head = "\x89PNG\x0D\x0A\x1A\x0A", .type = "image/png"},
    Signature{.head = "\xFF\xD8\xFF", .type = "image/jpeg"},
};

// Audio and video, before the MP4 and EBML checks.
constexpr std::array kAudioVideoSignatures = {
    Signature{.head = ".snd", .type = "audio/basic"},
    Signature{.head = "FORM", .gap = 4, .tail = "AIFF", .type = "audio/aiff"},
    Signature{.head = "ID3", .type = "audio/mpeg"},
    Signature{.head = "OggS\x00"sv, .type = "application/ogg"},
    Signature{.head = "MThd\x00\x00\x00\x06"sv, .type = "audio/midi"},
    // AVI goes by video/x-msvideo here, the name allowedMIME uses.
    Signature{.head = "RIFF", .gap = 4, .tail = "AVI ", .type = "video/x-msvideo"},
    Signature{.head = "RIFF", .gap = 4, .tail = "WAVE", .type = "audio/wave"},
};

// The EBML header that opens both WebM and Matroska files; the document type
// after it is not examined.
constexpr Signature kEbml{.head = "\x1A\x45\xDF\xA3", .type = "video/webm"};

constexpr std::array kFontSignatures = {
    Signature{.head = "", .gap = 34, .tail = "LP", .type = "application/vnd.ms-fontobject"},
    Signature{.head = "\x00\x01\x00\x00"sv, .type = "font/ttf"},
    Signature{.head = "OTTO", .type = "font/otf"},
    Signature{.head = "ttcf", .type = "font/collection"},
    Signature{.head = "wOFF", .type = "font/woff"},
    Signature{.head = "wOF2", .type = "font/woff2"},
};

constexpr std::array kArchiveSignatures = {
    Signature{.head = "\x1F\x8B\x08", .type = "application/x-gzip"},
    Signature{.head = "PK\x03\x04", .type = "application/zip"},
    // RAR 1.5 to 4 and RAR 5 as the format defines them, and the "Rar "
    // form that browsers look for.
    Signature{.head = "Rar!\x1A\x07\x00"sv, .type = "application/x-rar-compressed"},
    Signature{.head = "Rar!\x1A\x07\x01\x00"sv, .type = "application/x-rar-compressed"},
    Signature{.head = "Rar \x1A\x07\x00"sv, .type = "application/x-rar-compressed"},
    Signature{.head = "\x00\x61\x73\x6D"sv, .type = "application/wasm"},
};

std::uint32_t BigEndian32(std::string_view data) {
  return static_cast<std::uint32_t>(Byte(data, 0)) << 24 | static_cast<std::uint32_t>(Byte(data, 1)) << 16 |
         static_cast<std::uint32_t>(Byte(data, 2)) << 8 | static_cast<std::uint32_t>(Byte(data, 3));
}

// An ISO base media file whose first box is a complete "ftyp" box naming an
// "mp4…" brand, either as the major brand (byte 8) or among the compatible
// brands (bytes 16, 20, … up to the end of the box). Bytes 12 to 15 hold the
// minor version, not a brand.
bool MatchesMp4(std::string_view data) {
  if (data.size() < 12) return false;
  const std::uint32_t box_size = BigEndian32(data);
  if (data.size() < box_size || box_size % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  if (data.substr(8, 3) == "mp4") return true;
  for (std::size_t i = 16; i < box_size; i += 4) {
    if (data.substr(i, 3) == "mp4") return true;
  }
  return false;
}

template <std::size_t N>
const Signature* FirstMatch(std::string_view data, const std::array<Signature, N>& signatures) {
  for (const Signature& sig : signatures) {
    if (Matches(data, sig)) return &sig;
  }
  return nullptr;
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  data = data.substr(0, std::min(data.size(), kSniffLength));

  for (std::string_view tag : kHtmlTags) {
    if (MatchesHtmlTag(data, tag)) return std::string(kHtml);
  }
  if (const Signature* sig = FirstMatch(data, kTextSignatures)) return std::string(sig->type);
  if (const Signature* sig = FirstMatch(data, kImageSignatures)) return std::string(sig->type);
  if (const Signature* sig = FirstMatch(data, kAudioVideoSignatures)) return std::string(sig->type);
  if (MatchesMp4(data)) return "video/mp4";
  if (Matches(data, kEbml)) return std::string(kEbml.type);
  if (const Signature* sig = FirstMatch(data, kFontSignatures)) return std::string(sig->type);
  if (const Signature* sig = FirstMatch(data, kArchiveSignatures)) return std::string(sig->type);

  for (std::size_t i = 0; i < data.size(); ++i) {
    if (IsBinaryDataByte(Byte(data, i))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace quenara::platform::mime
