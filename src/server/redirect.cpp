/*
 * Builds a handler that answers plain HTTP requests with the matching HTTPS address, taking the
 * host from the configuration or else from the request.
 */
#include "server/redirect.hpp"

#include "platform/http/server.hpp"
#include "platform/http/url.hpp"

namespace quenara::server {

namespace net = boost::asio;
namespace http = platform::http;

http::Handler HTTPToHTTPSRedirect(std::string public_host, std::int64_t tls_port) {
  return [public_host, tls_port](http::Request& req, http::ResponseWriter& w) -> net::awaitable<void> {
    // A request that already came over TLS would be sent to HTTPS again, possibly in a loop, so it
    // gets 404.
    if (req.tls) {
      http::NotFound(w);
      co_return;
    }
    std::string host = public_host;
    if (host.empty()) {
      auto split = http::SplitHostPort(req.host);
      host = split ? split->first : req.host;
      // An IPv6 literal needs its brackets back to form an address.
      if (host.find(':') != std::string::npos && host.front() != '[') {
        host.insert(host.begin(), '[');
        host.push_back(']');
      }
    }
    std::string target = "https://";
    target += host;
    if (tls_port != 443) target.append(":").append(std::to_string(tls_port));
    std::string path = req.raw_path.empty() ? http::EscapePath(req.path) : req.raw_path;
    target += path.empty() ? "/" : path;
    if (!req.raw_query.empty()) target.append("?").append(req.raw_query);
    http::Redirect(w, req.method, target, 302);
    co_return;
  };
}

}  // namespace quenara::server
