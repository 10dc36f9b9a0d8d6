/*
 * Parses upload header values: plain counts and the concatenation header. Both functions give
 * nullopt for malformed input; an empty concatenation header is not malformed and gives a default
 * Concat.
 */
#include "platform/tus/headers.hpp"

#include <charconv>
#include <system_error>

#include "platform/tus/store.hpp"

namespace quenara::platform::tus {

std::optional<std::int64_t> ParseCount(std::string_view s) {
  // from_chars takes a leading '-', which would let "-0" through.
  if (s.empty() || s.size() > 19 || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::int64_t v = 0;
  auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The largest value, 9223372036854775807, has 19 digits. A 19-digit number above it passes the
  // length check and is caught by from_chars as out of range.
  if (err != std::errc{} || end != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

std::optional<Concat> ParseConcat(std::string_view header) {
  Concat out;
  if (header.empty()) return out;
  if (header == "partial") {
    out.kind = Concat::Kind::kPartial;
    return out;
  }
  if (header.substr(0, 6) != "final;") return std::nullopt;
  out.kind = Concat::Kind::kFinal;
  std::string_view urls = header.substr(6);
  while (!urls.empty()) {
    auto space = urls.find(' ');
    std::string_view url = urls.substr(0, space);
    urls = space == std::string_view::npos ? std::string_view{} : urls.substr(space + 1);
    if (url.empty()) continue;
    // Only the last path segment counts: "final;/files/a /files/b" gives the parts "a" and "b",
    // which are checked and kept in order, repeats included.
    auto slash = url.rfind('/');
    std::string part(slash == std::string_view::npos ? url : url.substr(slash + 1));
    if (!ValidUploadID(part)) return std::nullopt;
    out.partial_uploads.push_back(std::move(part));
  }
  if (out.partial_uploads.empty()) return std::nullopt;
  return out;
}

}  // namespace quenara::platform::tus
