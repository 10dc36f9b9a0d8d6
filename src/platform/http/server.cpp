/*
 * Listens on a TCP address, accepts clients and starts a plain or TLS session for each. Listen
 * must succeed before Serve, which runs the accept loop on the acceptor's strand and keeps the
 * server alive meanwhile. The server's connection set, guarded by `mu_`, is filled by Register and
 * emptied by Unregister. Shutdown stops accepting and polls that set until it is empty or the
 * deadline passes. The helpers format dates and endpoints, split addresses and build the TLS
 * context.
 */
#include "platform/http/server.hpp"

#include <cctype>
#include <cstring>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <charconv>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/strand.hpp>

#include "platform/base/console.hpp"
#include "platform/base/spawned.hpp"
#include "platform/http/session.hpp"
#include "platform/http/socket_options.hpp"

namespace quenara::platform::http {

namespace {


// Accept errors that come from a shortage (descriptors, memory) pass: the
// listener waits a little and tries again instead of giving up.
bool IsTemporaryAcceptError(const boost::system::error_code& ec) {
  // Aborted and reset concern just the one client that left. ENFILE is the system-wide descriptor
  // limit, which no_descriptors, the limit per process, does not cover.
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory || ec == net::error::connection_aborted ||
         ec == net::error::connection_reset || ec == net::error::try_again ||
         ec == net::error::interrupted || ec.value() == ENFILE;
}

}  // namespace

// The text is formatted once per second and thread. The returned view points into this thread's
// buffer, which a later call on the same thread rewrites, so copy it if it must last.
std::string_view HttpDate() {
  thread_local std::time_t cached_second = 0;
  thread_local std::array<char, 64> text{};
  thread_local std::size_t length = 0;
  std::time_t now = std::time(nullptr);
  if (now != cached_second || length == 0) {
    std::tm tm{};
#if defined(_WIN32)
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    length = std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached_second = now;
  }
  return {text.data(), length};
}

void LogError(const std::string& line) { WriteLine(stderr, line); }

std::string FormatEndpoint(const net::ip::tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6()) {
    auto v6 = addr.to_v6();
    // A dual-stack listener reports IPv4 clients as mapped IPv6 addresses; they are turned back so
    // that a client looks the same either way.
    if (v6.is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, v6).to_string() + ":" + std::to_string(ep.port());
    return "[" + v6.to_string() + "]:" + std::to_string(ep.port());
  }
  return addr.to_string() + ":" + std::to_string(ep.port());
}

// Splits at the port without checking either half: ":8080" gives an empty host and "8080".
// Brackets are removed from the host.
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport) {
  auto missing_port = [&] { return MakeError("address " + std::string(hostport) + ": missing port in address"); };
  if (!hostport.empty() && hostport.front() == '[') {
    auto close = hostport.find(']');
    if (close == std::string_view::npos) return MakeError("address " + std::string(hostport) + ": missing ']' in address");
    if (close + 1 >= hostport.size() || hostport[close + 1] != ':') return missing_port();
    // For "[x]:80" `close` is 2, so the host is 1 character from index 1 and the port starts at
    // index 4. With nothing after the colon the port is empty.
    return std::pair{std::string(hostport.substr(1, close - 1)), std::string(hostport.substr(close + 2))};
  }
  auto colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return missing_port();
  // Two colons without brackets are ambiguous, since an IPv6 address contains colons itself.
  if (hostport.find(':') != colon) return MakeError("address " + std::string(hostport) + ": too many colons in address");
  return std::pair{std::string(hostport.substr(0, colon)), std::string(hostport.substr(colon + 1))};
}

namespace {

// Picks http/1.1 when the client offers it; nothing else is spoken here.
int SelectALPN(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
               void*) {
  static constexpr unsigned char kHttp11[] = {'h', 't', 't', 'p', '/', '1', '.', '1'};
  // The client's list is a run of length-prefixed names, such as 2 "h2" 8 "http/1.1", so each step
  // skips one length byte and the name.
  for (unsigned int i = 0; i < inlen;) {
    unsigned int len = in[i];
    // A length that points past the end of the list stops the search before the comparison reads
    // there.
    if (i + 1 + len > inlen) break;
    if (len == sizeof(kHttp11) && std::memcmp(in + i + 1, kHttp11, len) == 0) {
      *out = in + i + 1;
      *outlen = static_cast<unsigned char>(len);
      return SSL_TLSEXT_ERR_OK;
    }
    i += 1 + len;
  }
  // Without a match the handshake goes on with no protocol agreed, rather than failing.
  return SSL_TLSEXT_ERR_NOACK;
}

std::string OpenSSLReason() {
  // Takes the oldest queued error, then drops the others so that they cannot show up in a later
  // message.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

}  // namespace

Result<std::shared_ptr<net::ssl::context>> MakeTLSContext(const std::string& cert_file, const std::string& key_file) {
  auto ctx = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
  SSL_CTX* native = ctx->native_handle();
  // tls_server would also speak TLS 1.0 and 1.1.
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  // Errors left in this thread's queue by earlier calls would otherwise be reported as the reason
  // for a failure below.
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(native, cert_file.c_str()) != 1) {
    return MakeError("open " + cert_file + ": " + OpenSSLReason());
  }
  if (SSL_CTX_use_PrivateKey_file(native, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    return MakeError("open " + key_file + ": " + OpenSSLReason());
  }
  if (SSL_CTX_check_private_key(native) != 1) {
    return MakeError("tls: private key does not match public key");
  }
  SSL_CTX_set_alpn_select_cb(native, SelectALPN, nullptr);
  return ctx;
}

// Serve, Shutdown and the accept loop call shared_from_this, which needs the server to be owned by
// a shared_ptr from the start.
std::shared_ptr<Server> Server::Create(net::io_context& ioc, ServerOptions options, Handler handler) {
  return std::shared_ptr<Server>(new Server(ioc, std::move(options), std::move(handler)));
}

// The acceptor gets its own strand, so that the accept loop and the close posted by Shutdown never
// touch it at the same time.
Server::Server(net::io_context& ioc, ServerOptions options, Handler handler)
    : ioc_(ioc), options_(std::move(options)), handler_(std::move(handler)), acceptor_(net::make_strand(ioc)) {}

Status Server::Listen(const std::string& addr) {
  const std::string prefix = "listen tcp " + addr + ": ";
  auto parts = SplitHostPort(addr);
  if (!parts) return MakeError("listen tcp: " + parts.error().message);
  const auto& [host, port_text] = *parts;
  int port = -1;
  auto [end, perr] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // "80x" fails because parsing stops before the end, and 70000 because it is out of range. 0 is
  // allowed: the system then picks a port, which Port reports.
  if (perr != std::errc{} || end != port_text.data() + port_text.size() || port < 0 || port > 65535) {
    return MakeError("listen tcp: address " + port_text + ": invalid port");
  }

  net::ip::tcp::endpoint endpoint;
  if (host.empty()) {
    // An empty host means all interfaces. The IPv6 wildcard is used, with v6_only switched off
    // below, so that one socket takes IPv4 clients too.
    endpoint = net::ip::tcp::endpoint(net::ip::tcp::v6(), static_cast<unsigned short>(port));
  } else {
    boost::system::error_code ec;
    // Numeric addresses are tried first, so only names reach the resolver, whose lookup blocks the
    // calling thread.
    auto address = net::ip::make_address(host, ec);
    if (ec) {
      net::ip::tcp::resolver resolver(ioc_);
      auto results = resolver.resolve(host, port_text, ec);
      if (ec || results.empty()) {
        return MakeError(prefix + "lookup " + host + ": " + (ec ? SystemText(ec) : std::string("no such host")), ec);
      }
      // Only the first address of a name is listened on.
      endpoint = results.begin()->endpoint();
    } else {
      endpoint = net::ip::tcp::endpoint(address, static_cast<unsigned short>(port));
    }
  }

  boost::system::error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  if (ec) return MakeError(prefix + "socket: " + SystemText(ec), ec);
  if (host.empty()) acceptor_.set_option(net::ip::v6_only(false), ec);
  // Options that affect binding must be set between open and bind.
  SetListenerAddressReuse(acceptor_);
  acceptor_.bind(endpoint, ec);
  if (ec) {
    // An acceptor left open would make the open of a later Listen fail.
    acceptor_.close();
    return MakeError(prefix + "bind: " + SystemText(ec), ec);
  }
  acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor_.close();
    return MakeError(prefix + "listen: " + SystemText(ec), ec);
  }
  return Status{};
}

std::uint16_t Server::Port() const {
  boost::system::error_code ec;
  auto ep = acceptor_.local_endpoint(ec);
  // 0 stands for an acceptor that is not open.
  return ec ? 0 : ep.port();
}

void Server::Serve(std::function<void(const Error&)> on_fatal) {
  // A listener that stops accepting by an exception has failed for good too.
  auto ended = ReportException("accept loop", on_fatal);
  // `ended` is built beforehand because `on_fatal` is moved away here. The shared pointer lives in
  // the coroutine's frame and keeps the server alive until the loop ends.
  net::co_spawn(acceptor_.get_executor(), AcceptLoop(shared_from_this(), std::move(on_fatal)), std::move(ended));
}

net::awaitable<void> Server::AcceptLoop(std::shared_ptr<Server> self, std::function<void(const Error&)> on_fatal) {
  (void)self;
  auto backoff = std::chrono::milliseconds(5);
  while (true) {
    // One strand per connection keeps its handlers from overlapping, while different connections
    // can run in parallel.
    net::ip::tcp::socket socket(net::make_strand(ioc_));
    auto [ec] = co_await acceptor_.async_accept(socket, net::as_tuple(net::use_awaitable));
    // Tested before the error, because closing the acceptor makes the pending accept fail. A
    // client accepted at that very moment is dropped as its socket is destroyed.
    if (shutting_down_) co_return;
    if (ec) {
      if (IsTemporaryAcceptError(ec)) {
        net::steady_timer timer(acceptor_.get_executor(), backoff);
        co_await timer.async_wait(net::as_tuple(net::use_awaitable));
        // Waits grow 5, 10, 20 and so on up to 1000 ms, and a successful accept resets them.
        // Closing the acceptor does not cut a wait short, so the loop may notice a shutdown up to
        // a second late.
        backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
        continue;
      }
      // A cancelled accept is a deliberate end, not a failure to report.
      if (ec == net::error::operation_aborted) co_return;
      if (on_fatal) on_fatal(MakeError("accept tcp: " + SystemText(ec), ec));
      co_return;
    }
    backoff = std::chrono::milliseconds(5);
    boost::system::error_code ignored;
    // Sends small writes at once. A failure is ignored because the connection works without the
    // option.
    socket.set_option(net::ip::tcp::no_delay(true), ignored);
    EnableKeepAliveProbes(socket);
    if (options_.tls) {
      using TlsStream = beast::ssl_stream<beast::tcp_stream>;
      Session<TlsStream>::Start(shared_from_this(), TlsStream(beast::tcp_stream(std::move(socket)), *options_.tls), true);
    } else {
      Session<beast::tcp_stream>::Start(shared_from_this(), beast::tcp_stream(std::move(socket)), false);
    }
  }
}

void Server::Register(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mu_);
  // The set shares ownership, so a registered connection lives at least until Unregister.
  connections_.insert(c);
}

void Server::Unregister(const Connection* c) {
  std::shared_ptr<Connection> keep;  // released outside the lock
  // Must stay below `keep`: locals are destroyed in reverse order, so the mutex is released before
  // what may be the last reference.
  std::lock_guard lock(mu_);
  // The caller has a raw pointer while the set holds shared ones, hence the linear search. An
  // unknown pointer changes nothing.
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->get() == c) {
      keep = *it;
      connections_.erase(it);
      break;
    }
  }
}

std::size_t Server::ActiveCount() {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& c : connections_) {
    // Runs with `mu_` held, so Active must not call back into the methods that lock it.
    if (c->Active()) ++n;
  }
  return n;
}

// Blocks the calling thread, so call it from one that does not run the io_context; the posted
// close and the sessions need those threads to make progress.
void Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  // Set before the close is posted, so that the accept loop sees it when its accept fails.
  shutting_down_ = true;
  net::post(acceptor_.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ec;
    self->acceptor_.close(ec);
  });
  auto close_idle = [this] {
    // Closing works on a copy taken under the lock, so that connections can unregister while it
    // runs.
    std::vector<std::shared_ptr<Connection>> snapshot;
    {
      std::lock_guard lock(mu_);
      snapshot.assign(connections_.begin(), connections_.end());
    }
    for (auto& c : snapshot) c->CloseIfIdle();
  };
  // Connections that finish a request meanwhile close themselves; the ones
  // that became idle in between are closed on the next round.
  auto interval = std::chrono::milliseconds(1);
  while (true) {
    close_idle();
    if (ActiveCount() == 0) {
      std::lock_guard lock(mu_);
      // No active connection is not enough: idle ones being closed stay in the set until they
      // unregister.
      if (connections_.empty()) return;
    }
    // Past the deadline it returns with connections still open. The test comes after a round, so
    // idle ones are closed at least once even if the deadline has already passed.
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(interval);
    // Pauses double from 1 to 64 ms, then stay at 100, so a quick shutdown ends quickly and a long
    // one costs little.
    interval = std::min(interval * 2, std::chrono::milliseconds(100));
  }
}

}  // namespace quenara::platform::http
