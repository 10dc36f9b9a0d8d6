#pragma once

// One connection: reads requests one after the other, hands each to the
// server's handler and sends its answer. Internal to the HTTP layer.

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/asio/ssl/error.hpp>

#include "platform/http/server.hpp"
#include "platform/http/url.hpp"

namespace quenara::platform::http {

// "Mon, 02 Jan 2006 15:04:05 GMT", formatted once per second per thread.
std::string_view HttpDate();

// Prints a line to standard error in one write.
void LogError(const std::string& line);

// Remote address as "ip:port", IPv6 in brackets.
std::string FormatEndpoint(const net::ip::tcp::endpoint& ep);

// The request parser with two limits of its own, both answered like a header
// over the size limit (431):
// - Beast 1.81 keeps a field's name and value lengths in 16 bits and throws
//   std::length_error from inside the read for a longer one; the exception
//   leaves io_context::run and ends the process, whatever the header limit.
// - Every field costs an allocation of about 80 bytes, so a header of 1 MiB
//   made of tiny fields would cost some 20 MiB; no client sends more than a
//   few dozen fields.
class RequestParser final : public bhttp::request_parser<bhttp::buffer_body> {
 public:
  static constexpr std::size_t kMaxFieldPart = 0xffff - 2;
  static constexpr std::size_t kMaxFields = 256;

 private:
  void on_field_impl(bhttp::field name, beast::string_view name_string, beast::string_view value,
                     beast::error_code& ec) override {
    if (name_string.size() > kMaxFieldPart || value.size() > kMaxFieldPart || ++fields_ > kMaxFields) {
      ec = bhttp::error::header_limit;
      return;
    }
    get().insert(name, name_string, value);
  }

  std::size_t fields_ = 0;
};

template <class Stream>
class Session final : public Connection,
                      public ResponseWriter,
                      public BodyReader,
                      public std::enable_shared_from_this<Session<Stream>> {
 public:
  // Room in the read buffer beyond the header limit: a body's first bytes
  // that arrive with the header, and a chunked body's steps. A body of known
  // length is read straight into the handler's buffer instead.
  static constexpr std::size_t kReadChunk = 64 * 1024;
  // A handler that leaves this much of a body unread still lets the
  // connection be reused; beyond it the connection is closed.
  static constexpr std::size_t kMaxDrain = 256 * 1024;

  Session(std::shared_ptr<Server> server, Stream stream, bool tls)
      : server_(std::move(server)),
        stream_(std::move(stream)),
        buffer_(server_->Options().header_limit + kReadChunk),
        tls_(tls) {}

  static void Start(std::shared_ptr<Server> server, Stream stream, bool tls) {
    auto session = std::make_shared<Session>(server, std::move(stream), tls);
    server->Register(session);
    auto ex = session->stream_.get_executor();
    net::co_spawn(ex, session->Run(session), net::detached);
  }

  // Connection
  void CloseIfIdle() override {
    auto self = this->shared_from_this();
    net::post(stream_.get_executor(), [self] {
      if (self->idle_) {
        beast::error_code ec;
        beast::get_lowest_layer(self->stream_).socket().cancel(ec);
      }
    });
  }
  bool Active() const override { return active_.load(); }

  // ResponseWriter
  bhttp::fields& Header() override { return res_.base(); }
  void WriteHeader(unsigned status) override {
    if (status_ == 0) status_ = status;
  }
  void Write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    if (!header_sent_) res_.body().append(data);
  }
  void Reset() override {
    if (header_sent_) return;
    status_ = 0;
    res_.body().clear();
  }
  unsigned StatusCode() const override { return status_; }
  bool HeaderSent() const override { return header_sent_; }
  bool Written() const override { return status_ != 0 || !res_.body().empty(); }

  net::awaitable<Status> StartStream(unsigned status, std::optional<std::uint64_t> content_length) override {
    if (header_sent_) co_return MakeError("http: header already sent");
    if (status_ == 0) status_ = status;
    res_.result(status_);
    res_.body().clear();
    PrepareHeader();
    if (content_length) {
      res_.content_length(*content_length);
    } else if (request_.version >= 11) {
      res_.chunked(true);
    } else {
      keep_alive_ = false;  // an HTTP/1.0 body without length ends with the connection
    }
    res_.keep_alive(keep_alive_);
    stream_length_ = content_length;
    sres_.emplace(std::move(res_.base()));
    sres_->body().data = nullptr;
    sres_->body().more = true;
    sr_.emplace(*sres_);
    header_sent_ = true;
    auto [ec, n] = co_await bhttp::async_write_header(stream_, *sr_, net::as_tuple(net::use_awaitable));
    (void)n;
    if (ec) {
      write_failed_ = true;
      co_return FromErrorCode(ec);
    }
    co_return Status{};
  }

  net::awaitable<Status> WriteChunk(std::string_view data) override {
    if (!header_sent_) co_return MakeError("http: stream not started");
    if (write_failed_) co_return MakeError("http: connection lost");
    if (head_ || data.empty()) co_return Status{};
    sres_->body().data = const_cast<char*>(data.data());
    sres_->body().size = data.size();
    sres_->body().more = true;
    auto [ec, n] = co_await bhttp::async_write(stream_, *sr_, net::as_tuple(net::use_awaitable));
    (void)n;
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) {
      write_failed_ = true;
      co_return FromErrorCode(ec);
    }
    streamed_ += data.size();
    co_return Status{};
  }

  // ---- A body written straight to the socket (plain connections only) ----
  net::awaitable<Status> SendDirect(std::uint64_t length, DirectSender send) override {
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
      co_return co_await ResponseWriter::SendDirect(length, std::move(send));
    } else {
      if (!header_sent_ || !stream_length_) co_return co_await ResponseWriter::SendDirect(length, std::move(send));
      if (write_failed_) co_return MakeError("http: connection lost");
      if (head_ || length == 0) co_return Status{};
      if (length > *stream_length_ - streamed_) co_return MakeError("http: body longer than announced");
      auto& socket = stream_.socket();
      beast::error_code ec;
      if (!socket.native_non_blocking()) socket.native_non_blocking(true, ec);
      if (ec) co_return FromErrorCode(ec);
      std::uint64_t sent = 0;
      while (sent < length) {
        auto n = co_await send(socket.native_handle(), sent, length - sent);
        if (n && *n > 0) {
          sent += *n;
          streamed_ += *n;
          continue;
        }
        if (!n && n.error().code == std::errc::operation_would_block) {
          auto [wait_ec] = co_await socket.async_wait(net::socket_base::wait_write, net::as_tuple(net::use_awaitable));
          if (!wait_ec) continue;
          write_failed_ = true;
          co_return FromErrorCode(wait_ec);
        }
        if (!n && sent == 0 && n.error().code == std::errc::not_supported) co_return n.error();
        write_failed_ = true;
        co_return n ? MakeError("http: the body ended early") : n.error();
      }
      co_return Status{};
    }
  }
  // ---- end of the direct body ----

  // BodyReader
  net::awaitable<Result<std::size_t>> Read(std::span<char> buf) override {
    if (!parser_ || Done()) co_return std::size_t{0};
    if (buf.empty()) co_return std::size_t{0};
    if (interrupted_) {
      body_failed_ = true;
      co_return MakeError("request interrupted", std::make_error_code(std::errc::operation_canceled));
    }
    if (expect_continue_ && !continue_sent_) {
      continue_sent_ = true;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [ec, n] = co_await net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                                               net::as_tuple(net::use_awaitable));
      (void)n;
      if (ec) co_return FromErrorCode(ec);
    }
    if (length_left_) co_return co_await ReadCounted(buf);
    auto& body = parser_->get().body();
    while (true) {
      body.data = buf.data();
      body.size = buf.size();
      reading_body_ = true;
      auto [ec, n] = co_await bhttp::async_read_some(stream_, buffer_, *parser_, net::as_tuple(net::use_awaitable));
      reading_body_ = false;
      (void)n;
      if (ec == bhttp::error::need_buffer) ec = {};
      std::size_t got = buf.size() - body.size;
      body.data = nullptr;
      body.size = 0;
      if (!ec && interrupted_) ec = net::error::operation_aborted;
      if (ec) co_return BodyError(ec);
      if (got > 0 || parser_->is_done()) co_return got;
    }
  }
  net::awaitable<Result<std::optional<std::size_t>>> ReadWithin(std::span<char> buf,
                                                                std::chrono::steady_clock::duration wait) override {
    // A client waiting for "100 Continue" sends nothing before it.
    if (parser_ && !Done() && !buf.empty() && !interrupted_ && !(expect_continue_ && !continue_sent_) &&
        !BodyBytesBuffered()) {
      auto arrived = co_await WaitReadable(wait);
      if (!arrived) co_return arrived.error();
      if (!*arrived) co_return std::optional<std::size_t>();
    }
    auto n = co_await Read(buf);
    if (!n) co_return n.error();
    co_return std::optional<std::size_t>(*n);
  }
  bool Done() const override {
    if (!parser_) return false;
    return length_left_ ? *length_left_ == 0 : parser_->is_done();
  }
  void Interrupt() override {
    interrupted_ = true;
    // Only a body read that is waiting is cut off: a request that has read
    // its body may already be sending the answer to a write that succeeded.
    auto self = this->shared_from_this();
    net::post(stream_.get_executor(), [self] {
      if (!self->reading_body_) return;
      beast::error_code ec;
      beast::get_lowest_layer(self->stream_).socket().cancel(ec);
    });
  }

 private:
  enum class ReadOutcome { kRequest, kClose };

  net::awaitable<void> Run(std::shared_ptr<Session> self) {
    (void)self;
    try {
      co_await Loop();
    } catch (const std::exception& e) {
      LogError(std::string("http: connection ") + remote_ + ": " + e.what());
    }
    if (linger_) co_await Linger();
    beast::error_code ec;
    auto& sock = beast::get_lowest_layer(stream_).socket();
    sock.shutdown(net::ip::tcp::socket::shutdown_both, ec);
    sock.close(ec);
    active_ = false;
    server_->Unregister(this);
  }

  net::awaitable<void> Loop() {
    {
      beast::error_code ec;
      remote_ = FormatEndpoint(beast::get_lowest_layer(stream_).socket().remote_endpoint(ec));
    }
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
      // The handshake shares the first request's header deadline.
      auto& lowest = beast::get_lowest_layer(stream_);
      lowest.expires_after(server_->Options().header_timeout);
      idle_ = true;
      auto [ec] = co_await stream_.async_handshake(net::ssl::stream_base::server, net::as_tuple(net::use_awaitable));
      idle_ = false;
      lowest.expires_never();
      if (ec) co_return;
    }
    bool first = true;
    while (true) {
      if (server_->ShuttingDown() && !first) co_return;
      auto outcome = co_await ReadRequestHeader(first);
      first = false;
      if (outcome == ReadOutcome::kClose) co_return;
      bool reuse = co_await ServeOne();
      active_ = false;
      if (!reuse) co_return;
    }
  }

  // Waits for a request and reads its header. Answers 400/431 itself.
  net::awaitable<ReadOutcome> ReadRequestHeader(bool first) {
    const auto& opts = server_->Options();
    auto& lowest = beast::get_lowest_layer(stream_);
    auto header_deadline = std::chrono::steady_clock::now() + opts.header_timeout;

    // Wait for the first byte of the next request; the connection counts as
    // idle meanwhile, so a shutdown may close it.
    if (buffer_.size() == 0) {
      idle_ = true;
      if (server_->ShuttingDown()) co_return ReadOutcome::kClose;
      if (first) {
        lowest.expires_at(header_deadline);
      } else if (opts.idle_timeout) {
        lowest.expires_after(*opts.idle_timeout);
      } else {
        lowest.expires_never();
      }
      auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(4096), net::as_tuple(net::use_awaitable));
      idle_ = false;
      if (ec) co_return ReadOutcome::kClose;
      buffer_.commit(n);
      if (!first) header_deadline = std::chrono::steady_clock::now() + opts.header_timeout;
    }
    active_ = true;

    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(opts.header_limit));
    parser_->body_limit(boost::none);
    lowest.expires_at(header_deadline);
    auto [ec, n] = co_await bhttp::async_read_header(stream_, buffer_, *parser_, net::as_tuple(net::use_awaitable));
    (void)n;
    lowest.expires_never();
    if (ec) {
      if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
        co_await SendRaw(431, "431 Request Header Fields Too Large");
      } else if (ec != beast::error::timeout && ec != bhttp::error::end_of_stream &&
                 ec != net::error::eof && ec != net::error::operation_aborted &&
                 ec != net::error::connection_reset && ec != bhttp::error::partial_message) {
        co_await SendRaw(400, "400 Bad Request");
      }
      co_return ReadOutcome::kClose;
    }
    co_return ReadOutcome::kRequest;
  }

  // Serves the request whose header was read; true when the connection may
  // carry another request.
  net::awaitable<bool> ServeOne() {
    auto& msg = parser_->get();
    request_ = Request{};
    request_.method = std::string(msg.method_string());
    request_.target = std::string(msg.target());
    request_.version = msg.version();
    request_.tls = tls_;
    request_.remote_addr = remote_;
    request_.fields = &msg.base();
    request_.body = this;

    auto target = ParseTarget(request_.target);
    if (!target || (request_.target == "*" && request_.method != "OPTIONS")) {
      co_await SendRaw(400, "400 Bad Request");
      co_return false;
    }
    request_.path = std::move(target->path);
    request_.raw_path = std::move(target->raw_path);
    request_.raw_query = std::move(target->raw_query);
    auto host_it = msg.find(bhttp::field::host);
    if (!target->host.empty()) {
      request_.host = target->host;
    } else if (host_it != msg.end()) {
      request_.host = std::string(host_it->value());
    }
    if (request_.version >= 11 && host_it == msg.end()) {
      co_await SendRaw(400, "400 Bad Request: missing required Host header");
      co_return false;
    }

    keep_alive_ = msg.keep_alive();
    head_ = request_.method == "HEAD";
    auto expect = msg[bhttp::field::expect];
    expect_continue_ = request_.version >= 11 && beast::iequals(expect, "100-continue");
    continue_sent_ = false;
    body_failed_ = false;
    interrupted_ = false;
    reading_body_ = false;
    length_left_.reset();
    if (!parser_->is_done() && !parser_->chunked() && parser_->content_length()) {
      length_left_ = *parser_->content_length();
    }
    write_failed_ = false;
    header_sent_ = false;
    status_ = 0;
    streamed_ = 0;
    stream_length_.reset();
    res_ = {};
    res_.version(11);
    sres_.reset();
    sr_.reset();

    bool aborted = false;
    try {
      co_await server_->RootHandler()(request_, *this);
    } catch (const AbortHandler&) {
      aborted = true;
    } catch (const std::exception& e) {
      LogError("http: panic serving " + remote_ + ": " + e.what());
      if (header_sent_) aborted = true;
      else {
        res_ = {};
        res_.version(11);
        status_ = 500;
      }
    }
    if (aborted) co_return false;

    // A body the handler did not read: a client waiting for "100 Continue"
    // never sent it; otherwise read and drop a little so the connection can
    // carry the next request.
    // A body known to be larger than what may be drained is not waited
    // for: the answer goes out at once and the connection closes after it.
    if (!Done() && !body_failed_) {
      if (expect_continue_ && !continue_sent_) {
        // Most clients wait for "100 Continue"; one that sends anyway must
        // still get to read the refusal.
        keep_alive_ = false;
        linger_ = true;
      } else if (length_left_ && *length_left_ > kMaxDrain) {
        keep_alive_ = false;
        linger_ = true;
      } else if (!co_await Drain()) {
        keep_alive_ = false;
        linger_ = true;
      }
    }
    if (body_failed_) keep_alive_ = false;
    if (server_->ShuttingDown()) keep_alive_ = false;

    if (header_sent_) {
      if (write_failed_) co_return false;
      if (!head_) {
        if (stream_length_ && streamed_ != *stream_length_) co_return false;  // the answer is cut short
        sres_->body().data = nullptr;
        sres_->body().size = 0;
        sres_->body().more = false;
        auto [ec, n] = co_await bhttp::async_write(stream_, *sr_, net::as_tuple(net::use_awaitable));
        (void)n;
        if (ec) co_return false;
      }
      co_return keep_alive_;
    }

    if (!co_await SendCollected()) co_return false;
    co_return keep_alive_;
  }

  // A body of known length: the bytes that arrived with the header first,
  // then socket reads straight into the caller's buffer, never past the
  // body's end, so the next request's bytes stay on the connection.
  net::awaitable<Result<std::size_t>> ReadCounted(std::span<char> buf) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), *length_left_));
    if (buffer_.size() > 0) {
      const std::size_t n = std::min(want, buffer_.size());
      std::memcpy(buf.data(), buffer_.data().data(), n);
      buffer_.consume(n);
      *length_left_ -= n;
      co_return n;
    }
    while (true) {
      reading_body_ = true;
      auto [ec, n] = co_await stream_.async_read_some(net::buffer(buf.data(), want), net::as_tuple(net::use_awaitable));
      reading_body_ = false;
      if (!ec && interrupted_) ec = net::error::operation_aborted;
      if (ec) co_return BodyError(ec);
      if (n == 0) continue;
      *length_left_ -= n;
      co_return n;
    }
  }

  // True when a read of the body can complete without waiting for the
  // client: bytes in our buffer, in the socket, or (TLS) in the library's
  // decrypted record or its input not yet decrypted.
  bool BodyBytesBuffered() {
    if (buffer_.size() > 0) return true;
    beast::error_code ec;
    if (beast::get_lowest_layer(stream_).socket().available(ec) > 0 || ec) return true;
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
      SSL* ssl = stream_.native_handle();
      if (SSL_pending(ssl) > 0 || BIO_ctrl_pending(SSL_get_rbio(ssl)) > 0) return true;
    }
    return false;
  }

  // Waits until the socket has bytes to read: true when it has, false when
  // `wait` passed first. Interrupt() ends the wait as it ends a read.
  net::awaitable<Result<bool>> WaitReadable(std::chrono::steady_clock::duration wait) {
    struct WaitState {
      bool done = false;
      bool timed_out = false;
    };
    auto state = std::make_shared<WaitState>();
    auto& socket = beast::get_lowest_layer(stream_).socket();
    net::steady_timer timer(stream_.get_executor(), wait);
    // The handler may run after this frame is gone: it owns what it uses.
    auto on_timer = [self = this->shared_from_this(), state](boost::system::error_code ec) {
      if (ec || state->done) return;
      state->timed_out = true;
      beast::error_code ignored;
      beast::get_lowest_layer(self->stream_).socket().cancel(ignored);
    };
    timer.async_wait(std::move(on_timer));
    reading_body_ = true;
    auto [ec] = co_await socket.async_wait(net::socket_base::wait_read, net::as_tuple(net::use_awaitable));
    reading_body_ = false;
    state->done = true;
    timer.cancel();
    if (interrupted_) ec = net::error::operation_aborted;
    else if (ec == net::error::operation_aborted && state->timed_out) co_return false;
    if (ec) co_return BodyError(ec);
    co_return true;
  }

  // Closing a socket whose client is still sending resets the connection,
  // and a reset can destroy the answer before the client has read it. So the
  // sending side is shut first, and what the client still sends is read and
  // dropped for a moment, until it sees the answer and closes.
  net::awaitable<void> Linger() {
    static constexpr auto kLinger = std::chrono::seconds(2);
    static constexpr std::size_t kMaxLingerBytes = 64 * 1024 * 1024;
    auto& lowest = beast::get_lowest_layer(stream_);
    beast::error_code ec;
    lowest.socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    lowest.expires_after(kLinger);
    std::array<char, 16 * 1024> scratch;
    std::size_t dropped = 0;
    while (dropped < kMaxLingerBytes) {
      auto [read_ec, n] = co_await lowest.async_read_some(net::buffer(scratch), net::as_tuple(net::use_awaitable));
      if (read_ec) break;
      dropped += n;
    }
    lowest.expires_never();
  }

  Error BodyError(beast::error_code ec) {
    body_failed_ = true;
    if (ec == bhttp::error::partial_message || ec == net::error::eof || ec == net::ssl::error::stream_truncated) {
      return MakeError("unexpected EOF", ec);
    }
    return FromErrorCode(ec);
  }

  net::awaitable<bool> Drain() {
    std::array<char, 16 * 1024> scratch{};
    std::size_t drained = 0;
    auto& lowest = beast::get_lowest_layer(stream_);
    lowest.expires_after(server_->Options().header_timeout);
    bool ok = true;
    while (!Done()) {
      auto n = co_await Read(scratch);
      if (!n) {
        ok = false;
        break;
      }
      drained += *n;
      if (drained > kMaxDrain) {
        ok = false;
        break;
      }
    }
    lowest.expires_never();
    co_return ok;
  }

  void PrepareHeader() {
    res_.set(bhttp::field::date, HttpDate());
  }

  net::awaitable<bool> SendCollected() {
    unsigned status = status_ == 0 ? 200 : status_;
    res_.result(status);
    PrepareHeader();
    bool bodyless_status = status == 204 || status == 304 || (status >= 100 && status < 200);
    if (bodyless_status) {
      res_.body().clear();
    } else {
      if (!res_.body().empty() && res_.find(bhttp::field::content_type) == res_.end()) {
        res_.set(bhttp::field::content_type, "text/plain; charset=utf-8");
      }
      res_.content_length(res_.body().size());
    }
    res_.keep_alive(keep_alive_);
    beast::error_code ec;
    if (head_) {
      bhttp::response<bhttp::empty_body> head{std::move(res_.base())};
      bhttp::response_serializer<bhttp::empty_body> sr{head};
      std::size_t n = 0;
      std::tie(ec, n) = co_await bhttp::async_write_header(stream_, sr, net::as_tuple(net::use_awaitable));
    } else {
      std::size_t n = 0;
      std::tie(ec, n) = co_await bhttp::async_write(stream_, res_, net::as_tuple(net::use_awaitable));
    }
    co_return !ec;
  }

  // An answer of the connection itself (bad request, header too large); the
  // connection closes after it.
  net::awaitable<void> SendRaw(unsigned status, std::string_view text) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(StatusText(status)) +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
                      std::string(text);
    auto& lowest = beast::get_lowest_layer(stream_);
    lowest.expires_after(server_->Options().header_timeout);
    auto [ec, n] = co_await net::async_write(stream_, net::buffer(out), net::as_tuple(net::use_awaitable));
    (void)ec;
    (void)n;
    lowest.expires_never();
  }

  std::shared_ptr<Server> server_;
  Stream stream_;
  beast::flat_buffer buffer_;
  bool tls_;
  std::string remote_;
  std::atomic<bool> active_{false};
  bool idle_ = false;
  // The connection ends with a body partly unread.
  bool linger_ = false;

  std::optional<RequestParser> parser_;
  Request request_;
  bool keep_alive_ = true;
  bool head_ = false;
  bool expect_continue_ = false;
  bool continue_sent_ = false;
  bool body_failed_ = false;
  std::atomic<bool> interrupted_{false};
  // On the connection's strand only: a body read is waiting on the socket.
  bool reading_body_ = false;
  // Bytes of a Content-Length body not read yet; unset for a chunked body,
  // which goes through the parser.
  std::optional<std::uint64_t> length_left_;

  bhttp::response<bhttp::string_body> res_;
  unsigned status_ = 0;
  bool header_sent_ = false;
  bool write_failed_ = false;
  std::uint64_t streamed_ = 0;
  std::optional<std::uint64_t> stream_length_;
  std::optional<bhttp::response<bhttp::buffer_body>> sres_;
  std::optional<bhttp::response_serializer<bhttp::buffer_body>> sr_;
};

}  // namespace quenara::platform::http
