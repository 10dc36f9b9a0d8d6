#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quenara::config {

// `host` alone when `port` is 80 or 443 (whichever the scheme, so port 443
// is left out of an http address too), else "host:port".
std::string HostWithPort(std::string_view host, std::int64_t port);

// "https://" when `tls`, else "http://", then HostWithPort(host, port) and
// "/". Always ends with a slash.
std::string BaseURL(std::string_view host, std::int64_t port, bool tls);

}  // namespace quenara::config
