#include "platform/mime/media.hpp"

#include <array>
#include <cerrno>
#include <fstream>
#include <istream>
#include <optional>
#include <span>
#include <system_error>

#include "platform/mime/sniff.hpp"
#include "platform/os/os.hpp"

namespace quenara::platform::mime {

namespace {

struct BrandRule {
  std::array<std::string_view, 3> parts;  // any one contained in the brand
  std::string_view type;
};

// Tried in this order on the major brand of an "ftyp" box when the sniffed
// type is not allowed: iPhone-style HEIC photos, QuickTime movies ("qt  "),
// and MP4 files that name no mp4 brand in their first box.
constexpr std::array<BrandRule, 3> kBrandRules = {{
    {{"heic", "heix", "mif1"}, "image/heic"},
    {{"qt", "moov", {}}, "video/quicktime"},
    {{"mp4", "isom", {}}, "video/mp4"},
}};

std::optional<std::string_view> TypeByMajorBrand(std::string_view head) {
  if (head.size() < 12 || head.substr(4, 4) != "ftyp") return std::nullopt;
  const std::string_view brand = head.substr(8, 4);
  for (const BrandRule& rule : kBrandRules) {
    for (std::string_view part : rule.parts) {
      if (!part.empty() && brand.find(part) != std::string_view::npos) return rule.type;
    }
  }
  return std::nullopt;
}

MediaType Allowed(std::string_view type, std::string_view extension) {
  return MediaType{std::string(type), std::string(extension)};
}

// The error of a failed read: the code the stream buffer threw with when it
// carries one from the system, else the errno the failing call left behind.
std::error_code ReadErrorCode(std::error_code thrown, int saved_errno) {
  if (thrown && thrown.category() != std::iostream_category()) return thrown;
  if (saved_errno != 0) return {saved_errno, std::generic_category()};
  return thrown ? thrown : std::make_error_code(std::errc::io_error);
}

// Reads up to `buf.size()` bytes with one read on `in`. Stream buffers
// report read errors by throwing, which the stream turns into badbit; asking
// for exceptions on badbit for the one read keeps the error's code.
Result<std::size_t> ReadOnce(std::istream& in, std::span<char> buf) {
  const std::ios::iostate mask = in.exceptions();
  std::error_code thrown;
  int saved_errno = 0;
  try {
    in.exceptions(mask | std::ios::badbit);
    errno = 0;
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  } catch (const std::ios_base::failure& e) {
    saved_errno = errno;
    thrown = e.code();
  }
  try {
    in.exceptions(mask);
  } catch (const std::ios_base::failure&) {
    // The caller's own mask asks for a throw on this state; the error is
    // reported as a value instead.
  }
  if (in.bad()) return FromErrorCode(ReadErrorCode(thrown, saved_errno));
  return static_cast<std::size_t>(in.gcount());
}

}  // namespace

std::optional<std::string_view> AllowedExtension(std::string_view type) {
  for (const AllowedType& row : allowedMIME) {
    if (row.type == type) return row.extension;
  }
  return std::nullopt;
}

Result<MediaType> sniffMIME(std::istream& in) {
  std::array<char, kSniffLength> buf{};
  Result<std::size_t> n = ReadOnce(in, buf);
  if (!n) return std::move(n).error();
  return sniffBytes(std::string_view(buf.data(), *n));
}

Result<MediaType> sniffBytes(std::string_view head) {
  head = head.substr(0, kSniffLength);
  std::string detected = DetectContentType(head);
  if (auto ext = AllowedExtension(detected)) return Allowed(detected, *ext);
  if (auto type = TypeByMajorBrand(head)) return Allowed(*type, *AllowedExtension(*type));
  return MakeError("unsupported type: " + detected);
}

Result<MediaType> sniffMIME(const std::filesystem::path& file) {
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) {
    const int err = errno;
    const std::error_code code = err != 0 ? std::error_code(err, std::generic_category())
                                          : std::make_error_code(std::errc::io_error);
    return MakeError("open " + os::PathToUtf8(file) + ": " + SystemText(code), code);
  }
  return sniffMIME(in);
}

}  // namespace quenara::platform::mime
