#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/fields.hpp>

#include "platform/base/result.hpp"

namespace quenara::platform::http {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;

// How a handler answers. Small answers are collected with WriteHeader/Write
// and sent with a Content-Length when the handler returns. Large answers
// (files) call StartStream and then WriteChunk, sending as they go, so memory
// does not grow with the size of the answer.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The response header fields; changes after the header was sent are lost.
  virtual bhttp::fields& Header() = 0;
  // Sets the status of a collected answer (the first call wins), default 200.
  virtual void WriteHeader(unsigned status) = 0;
  // Appends to a collected answer's body (sets status 200 if none was set).
  virtual void Write(std::string_view data) = 0;

  // Sends the header now. With a length the body is sent as it stands;
  // without one it is sent in chunks. For HEAD requests no body follows.
  virtual net::awaitable<Status> StartStream(unsigned status,
                                             std::optional<std::uint64_t> content_length) = 0;
  virtual net::awaitable<Status> WriteChunk(std::string_view data) = 0;

  // Writes the body of a stream started with a length by handing the
  // connection's socket to `send`: it gets the socket (in non-blocking mode),
  // the bytes of this call sent so far and those still due, and returns how
  // many it sent, or fails with std::errc::operation_would_block while the
  // socket takes no more (it is called again once it can). Done when
  // `length` bytes went out. Only a plain connection has such a socket:
  // elsewhere this fails with std::errc::not_supported having sent nothing,
  // and so it does when `send` fails so before its first byte; the caller
  // then writes chunks.
  using NativeSocket = net::ip::tcp::socket::native_handle_type;
  using DirectSender =
      std::function<net::awaitable<Result<std::size_t>>(NativeSocket socket, std::uint64_t sent, std::uint64_t left)>;
  virtual net::awaitable<Status> SendDirect(std::uint64_t length, DirectSender send);

  // Drops a collected status and body (not the header fields), so that an
  // answer begun by a failed handler can be replaced.
  virtual void Reset() = 0;

  virtual unsigned StatusCode() const = 0;  // 0 until a status was set
  virtual bool HeaderSent() const = 0;      // StartStream was called
  virtual bool Written() const = 0;         // a status or body exists
};

// Convenience: a collected answer with a content type.
void Reply(ResponseWriter& w, unsigned status, std::string_view content_type, std::string_view body);
// Plain-text error answer: "text/plain; charset=utf-8", nosniff, body + "\n".
void TextError(ResponseWriter& w, unsigned status, std::string_view text);
// "404 page not found".
void NotFound(ResponseWriter& w);
// A redirect: Location is the target; GET answers carry a short HTML body.
void Redirect(ResponseWriter& w, std::string_view method, std::string_view location, unsigned status);
// The reason phrase of a status ("Found", "Not Found").
std::string_view StatusText(unsigned status);

// Thrown by a handler to cut its answer off: the connection is closed
// without any answer and nothing is logged as a failure.
struct AbortHandler {};

}  // namespace quenara::platform::http
