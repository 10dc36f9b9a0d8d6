/*
 * Wraps handlers with fixed response headers and checks a request's Origin against the address it
 * was sent to. Both wrappers set their headers before `next` runs, so a reply started there
 * already carries them.
 */
#include "middleware/offline.hpp"

#include <string>

#include "platform/json/utf8.hpp"

namespace quenara::middleware {

bool sameOrigin(bool tls, std::string_view requestHost, std::string_view origin) {
  if (requestHost.empty()) return false;
  std::string expected(tls ? "https://" : "http://");
  expected.append(requestHost);
  return platform::json::EqualFold(origin, expected);
}

namespace {
namespace net = boost::asio;
using platform::http::Handler;
using platform::http::Request;
using platform::http::ResponseWriter;
}  // namespace

Handler OfflineSecurity(Handler next) {
  return [next = std::move(next)](Request& req, ResponseWriter& w) -> net::awaitable<void> {
    auto& h = w.Header();
    h.set("Content-Security-Policy", kContentSecurityPolicy);
    h.set("X-Content-Type-Options", kContentTypeOptions);
    h.set("Referrer-Policy", kReferrerPolicy);
    h.set("X-Frame-Options", kFrameOptions);
    co_await next(req, w);
  };
}

Handler SameOriginCORS(Handler next) {
  return [next = std::move(next)](Request& req, ResponseWriter& w) -> net::awaitable<void> {
    auto& h = w.Header();
    std::string_view origin = req.Header("Origin");
    if (!origin.empty() && sameOrigin(req.tls, req.host, origin)) {
      // The origin is echoed instead of "*", because browsers refuse the wildcard for requests
      // with credentials.
      h.set("Access-Control-Allow-Origin", origin);
      h.set("Vary", "Origin");
      h.set("Access-Control-Allow-Credentials", "true");
    }
    h.set("Access-Control-Allow-Methods", kAllowMethods);
    h.set("Access-Control-Allow-Headers", kAllowHeaders);
    h.set("Access-Control-Expose-Headers", kExposeHeaders);
    // The headers set above go out with this 204, which is what a browser's preflight reads.
    if (req.method == "OPTIONS") {
      w.WriteHeader(204);
      co_return;
    }
    co_await next(req, w);
  };
}

}  // namespace quenara::middleware
