#pragma once

#include <string_view>

namespace quenara::platform::http {

// True when an If-None-Match header names `etag` (a quoted strong tag) or
// is "*": the client's copy is current and a 304 answers it. Tags compare
// weakly, as RFC 9110 asks for this header.
bool IfNoneMatchHits(std::string_view header, std::string_view etag);

}  // namespace quenara::platform::http
