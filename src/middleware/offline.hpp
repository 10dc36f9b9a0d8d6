#pragma once

#include <string_view>

#include "platform/http/handler.hpp"

namespace quenara::middleware {

// Security headers set on every response. The policy lets the web client
// load nothing from any other origin.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self'; font-src 'self'; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; worker-src 'self'; "
    "frame-src 'none'; base-uri 'self'; form-action 'self'";
inline constexpr std::string_view kContentTypeOptions = "nosniff";  // X-Content-Type-Options
inline constexpr std::string_view kReferrerPolicy = "same-origin";  // Referrer-Policy
inline constexpr std::string_view kFrameOptions = "DENY";           // X-Frame-Options

// Access-control values set on every response, whatever the origin.
inline constexpr std::string_view kAllowMethods = "GET, POST, PATCH, HEAD, OPTIONS, DELETE";
inline constexpr std::string_view kAllowHeaders =
    "Content-Type, Upload-Offset, Upload-Length, Tus-Resumable, Upload-Metadata, X-Guest-Token, "
    "X-Requested-With";
inline constexpr std::string_view kExposeHeaders = "Upload-Offset, Upload-Length, Tus-Resumable, Location";

// True when `origin` names the scheme, host and port the request addressed:
// it must equal "https://" + requestHost (over TLS) or "http://" +
// requestHost (plain) under simple Unicode case folding. `requestHost` is the
// host, with its port if the client gave one, from the request line or the
// Host header; ports count as written. An empty host never matches.
bool sameOrigin(bool tls, std::string_view requestHost, std::string_view origin);

// Sets the four security headers on every response, then runs `next`.
platform::http::Handler OfflineSecurity(platform::http::Handler next);

// Allows the page's own origin (with credentials), sets the fixed
// access-control headers on every response and answers every OPTIONS
// request itself with 204; other origins are served without the allow
// headers, so a browser keeps the answer from the calling page.
platform::http::Handler SameOriginCORS(platform::http::Handler next);

}  // namespace quenara::middleware
