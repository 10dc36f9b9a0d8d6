#pragma once

// The listeners of a configuration and how each one starts.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "config/config.hpp"
#include "platform/base/result.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/server.hpp"

namespace quenara::server {

struct Listener {
  std::string line;     // printed when it starts, before its port is opened
  std::string failure;  // the context of its start-up or accept failure
  std::string addr;
  platform::http::ServerOptions options;
  // HTTPS: the certificate chain and key, loaded once the line is printed.
  std::string tls_cert;
  std::string tls_key;
  platform::http::Handler handler;
};

// In the order they start: with TLS, HTTPS serving `app` and, when a plain
// port is set, that port redirecting to HTTPS; without, plain HTTP serving
// `app`.
std::vector<Listener> Listeners(const config::Config& cfg, platform::http::Handler app);

// Prints the listener's line with `print`, loads its TLS files, opens its
// port and starts accepting on `ioc`. A failure to start is returned; a
// failure to accept later goes to `on_fatal`.
Result<std::shared_ptr<platform::http::Server>> StartListener(boost::asio::io_context& ioc, Listener listener,
                                                               const std::function<void(const std::string&)>& print,
                                                               std::function<void(const Error&)> on_fatal);

}  // namespace quenara::server
