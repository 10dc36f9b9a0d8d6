/*
 * Turns the configuration into a list of listeners and starts them one at a time. Listeners only
 * fills in descriptions: one plain listener, or an HTTPS one followed by an optional redirect.
 * StartListener takes one description by value and uses it up, moving its options and handler into
 * the server it returns.
 */
#include "server/listeners.hpp"

#include "server/redirect.hpp"

namespace quenara::server {

std::vector<Listener> Listeners(const config::Config& cfg, platform::http::Handler app) {
  std::vector<Listener> out;
  if (!cfg.TLSEnabled) {
    Listener http;
    http.line = "HTTP listening on port " + std::to_string(cfg.Port) + "\n";
    http.failure = "server error";
    http.addr = cfg.Addr();
    http.handler = std::move(app);
    out.push_back(std::move(http));
    return out;
  }
  Listener https;
  https.line = "HTTPS listening on port " + std::to_string(cfg.TLSPort) + "\n";
  https.failure = "HTTPS server error";
  https.addr = cfg.TLSAddr();
  https.tls_cert = cfg.TLSCertPath;
  https.tls_key = cfg.TLSKeyPath;
  https.handler = std::move(app);
  out.push_back(std::move(https));
  // A port of 0 or less leaves HTTPS as the only listener.
  if (cfg.Port > 0) {
    Listener redirect;
    redirect.line = "HTTP  listening on port " + std::to_string(cfg.Port) + " (redirects to HTTPS)\n";
    redirect.failure = "HTTP redirect error";
    redirect.addr = cfg.Addr();
    // Only the header timeout: the redirect answers at once anyway.
    redirect.options.idle_timeout.reset();
    redirect.handler = HTTPToHTTPSRedirect(cfg.PublicHost, cfg.TLSPort);
    out.push_back(std::move(redirect));
  }
  return out;
}

Result<std::shared_ptr<platform::http::Server>> StartListener(boost::asio::io_context& ioc, Listener listener,
                                                               const std::function<void(const std::string&)>& print,
                                                               std::function<void(const Error&)> on_fatal) {
  print(listener.line);
  // An empty tls_cert marks a plain listener. Bad certificate files end the start here, before the
  // port is opened.
  if (!listener.tls_cert.empty()) {
    auto context = platform::http::MakeTLSContext(listener.tls_cert, listener.tls_key);
    if (!context) return context.error();
    listener.options.tls = *context;
  }
  auto srv = platform::http::Server::Create(ioc, std::move(listener.options), std::move(listener.handler));
  // When the port cannot be opened, Serve is not reached, so the caller gets the error once, as
  // the result and not through on_fatal.
  if (auto st = srv->Listen(listener.addr); !st) return st.error();
  srv->Serve(std::move(on_fatal));
  return srv;
}

}  // namespace quenara::server
