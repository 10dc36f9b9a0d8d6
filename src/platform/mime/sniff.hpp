#pragma once

// Content sniffing: the media type of a resource of unknown type, judged by
// its first bytes alone, the way browsers sniff content that comes without
// a usable Content-Type.

#include <cstddef>
#include <string>
#include <string_view>

namespace quenara::platform::mime {

// The most bytes that DetectContentType looks at.
inline constexpr std::size_t kSniffLength = 512;

// Returns the media type of `data` by the browsers' content-sniffing rules
// for a resource of unknown type, looking at no more than its first
// kSniffLength bytes: the HTML, XML, PDF, PostScript and byte-order-mark patterns, then
// the image, audio and video, font and archive signatures, then the text or
// binary test. Never fails: "application/octet-stream" when nothing matches
// and the bytes look binary, "text/plain; charset=utf-8" for text and for
// empty data. Text types carry a charset parameter ("text/html;
// charset=utf-8"); AVI is named "video/x-msvideo" and every EBML stream
// (WebM and Matroska alike) "video/webm".
// Pure; thread-safe.
std::string DetectContentType(std::string_view data);

}  // namespace quenara::platform::mime
