#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "platform/base/result.hpp"
#include "platform/http/handler.hpp"

namespace quenara::platform::http {

struct ServerOptions {
  // A client must send its whole request header within this time; a client
  // that trickles its header cannot hold a connection slot for long.
  std::chrono::steady_clock::duration header_timeout = std::chrono::seconds(10);
  // How long a keep-alive connection may wait for its next request; none
  // when unset.
  std::optional<std::chrono::steady_clock::duration> idle_timeout = std::chrono::seconds(120);
  // Request line plus header fields; larger headers are answered 431.
  std::size_t header_limit = 1 << 20;
  // Serve HTTPS with this context; plain HTTP when unset. The TLS handshake
  // counts against the header timeout.
  std::shared_ptr<boost::asio::ssl::context> tls;
};

// A server-side TLS context with the library's default protocol settings,
// the certificate chain and key loaded from PEM files, and only http/1.1
// offered in ALPN. The error names the file that failed.
Result<std::shared_ptr<boost::asio::ssl::context>> MakeTLSContext(const std::string& cert_file,
                                                                   const std::string& key_file);

class Connection;

// One HTTP/1.1 listener. Request bodies and responses have no time limit:
// a phone on a slow network must be able to send a large video.
class Server : public std::enable_shared_from_this<Server> {
 public:
  static std::shared_ptr<Server> Create(net::io_context& ioc, ServerOptions options, Handler handler);

  // Binds and listens on "host:port" ("[::1]:80", ":8080", "0.0.0.0:80").
  // The error reads like "listen tcp 0.0.0.0:80: bind: address already in use".
  Status Listen(const std::string& addr);
  // The bound port (useful after listening on port 0).
  std::uint16_t Port() const;
  // Starts accepting on the I/O threads. `on_fatal` is called once, from an
  // I/O thread, if accepting fails for good (not after Shutdown).
  void Serve(std::function<void(const Error&)> on_fatal);
  // Stops accepting, closes idle connections and waits until running
  // requests have ended or the deadline has passed. Blocks: call it from a
  // thread that does not run the io_context.
  void Shutdown(std::chrono::steady_clock::time_point deadline);

  // Internal, for connections.
  bool ShuttingDown() const { return shutting_down_.load(); }
  void Register(const std::shared_ptr<Connection>& c);
  void Unregister(const Connection* c);
  const ServerOptions& Options() const { return options_; }
  const Handler& RootHandler() const { return handler_; }

 private:
  Server(net::io_context& ioc, ServerOptions options, Handler handler);
  net::awaitable<void> AcceptLoop(std::shared_ptr<Server> self, std::function<void(const Error&)> on_fatal);
  std::size_t ActiveCount();

  net::io_context& ioc_;
  ServerOptions options_;
  Handler handler_;
  net::ip::tcp::acceptor acceptor_;
  std::atomic<bool> shutting_down_{false};
  std::mutex mu_;
  std::unordered_set<std::shared_ptr<Connection>> connections_;
};

// Base of a connection, as the server sees it.
class Connection {
 public:
  virtual ~Connection() = default;
  // Closes the connection if it waits for a request; called on any thread.
  virtual void CloseIfIdle() = 0;
  // True while a request is being read or answered.
  virtual bool Active() const = 0;
};

// Splits "host:port" the usual way ("[v6]:port" for IPv6).
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport);

}  // namespace quenara::platform::http
