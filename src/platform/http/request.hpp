#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>

#include "platform/base/result.hpp"

namespace quenara::platform::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// Streams a request body from the connection. Reads return at most the
// buffer's size, so a handler decides how much memory a body may take.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads the next bytes of the body into `buf`; 0 means the body has ended.
  virtual net::awaitable<Result<std::size_t>> Read(std::span<char> buf) = 0;
  // As Read, but when no byte of the body arrives within `wait` it gives up
  // with nothing (the body stays readable), so that a caller holding bytes
  // of a client that went quiet can put them away meanwhile. A reader that
  // cannot tell simply reads.
  virtual net::awaitable<Result<std::optional<std::size_t>>> ReadWithin(std::span<char> buf,
                                                                        std::chrono::steady_clock::duration wait) {
    (void)wait;
    auto n = co_await Read(buf);
    if (!n) co_return n.error();
    co_return std::optional<std::size_t>(*n);
  }
  // True once every byte of the body has been read.
  virtual bool Done() const = 0;
  // Ends a Read that waits for the client, and every later one, with an
  // error. Safe to call from any thread.
  virtual void Interrupt() = 0;
};

// Reads the whole body when it is at most `limit` bytes. A larger body fails
// with `too_large` set, without reading more than limit + 1 bytes of it.
struct ReadAllError {
  Error error;
  bool too_large = false;
};
net::awaitable<std::pair<std::string, std::optional<ReadAllError>>> ReadAll(BodyReader& body,
                                                                             std::size_t limit);

// One HTTP request as the handlers see it. Cheap to copy: the header fields and
// the body belong to the connection and outlive the handler call.
struct Request {
  std::string method;    // as sent, e.g. "GET"
  std::string target;    // the request-target of the request line
  std::string path;      // decoded path, "" only for the asterisk form
  std::string raw_path;  // escaped path when it differs from the default escaping, else ""
  std::string raw_query; // text after the first '?', without it
  std::string host;      // the host (and port) the client addressed
  std::string remote_addr;  // "ip:port" of the peer; the client-address step may rewrite it
  bool tls = false;
  unsigned version = 11;  // 10 or 11
  const bhttp::fields* fields = nullptr;
  BodyReader* body = nullptr;

  // Routing state: the part of the path the current router still has to
  // match ("" means the whole path), and the parameters matched so far.
  std::string route_path;
  std::vector<std::pair<std::string, std::string>> params;

  // The first value of a request header, "" when absent.
  std::string_view Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  std::string_view Param(std::string_view name) const;
  // The path the router matches: the escaped form when there is one.
  std::string_view RoutingPath() const { return raw_path.empty() ? path : raw_path; }
};

}  // namespace quenara::platform::http
