#include "config/url.hpp"

#include "config/config.hpp"

namespace quenara::config {

std::string HostWithPort(std::string_view host, std::int64_t port) {
  if (port == 80 || port == 443) return std::string(host);
  return std::string(host) + ":" + std::to_string(port);
}

std::string BaseURL(std::string_view host, std::int64_t port, bool tls) {
  return std::string(tls ? "https" : "http") + "://" + HostWithPort(host, port) + "/";
}

std::string Config::GuestURL(bool tls) const {
  const std::string_view host = PublicHost.empty() ? std::string_view("localhost") : PublicHost;
  return BaseURL(host, tls ? TLSPort : Port, tls);
}

}  // namespace quenara::config
