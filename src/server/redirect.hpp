#pragma once

#include <cstdint>
#include <string>

#include "platform/http/handler.hpp"

namespace quenara::server {

// The plain listener's only handler when the site is served over HTTPS:
// every request is sent (302) to the same path and query on
// https://<public host or the request's host>[:tls_port].
platform::http::Handler HTTPToHTTPSRedirect(std::string public_host, std::int64_t tls_port);

}  // namespace quenara::server
