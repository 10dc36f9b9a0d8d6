#pragma once

// Runs handlers without a network: a ResponseWriter that keeps what was
// written, and a helper that runs one request to its end.

#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http/fields.hpp>

#include "platform/http/handler.hpp"

namespace quenara::testing {

namespace http = platform::http;

class Recorder final : public http::ResponseWriter {
 public:
  boost::beast::http::fields& Header() override { return fields; }
  void WriteHeader(unsigned s) override {
    if (status == 0) status = s;
  }
  void Write(std::string_view data) override {
    if (status == 0) status = 200;
    body.append(data);
  }
  boost::asio::awaitable<Status> StartStream(unsigned s, std::optional<std::uint64_t>) override {
    WriteHeader(s);
    streamed = true;
    co_return Status{};
  }
  boost::asio::awaitable<Status> WriteChunk(std::string_view data) override {
    body.append(data);
    co_return Status{};
  }
  void Reset() override {
    status = 0;
    body.clear();
  }
  unsigned StatusCode() const override { return status; }
  bool HeaderSent() const override { return streamed; }
  bool Written() const override { return status != 0 || !body.empty(); }

  std::string HeaderValue(std::string_view name) const {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : std::string(it->value());
  }

  boost::beast::http::fields fields;
  unsigned status = 0;
  std::string body;
  bool streamed = false;
};

inline http::Request MakeRequest(std::string method, std::string path, std::string raw_query = {}) {
  http::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.raw_query = std::move(raw_query);
  r.remote_addr = "192.0.2.1:5000";
  r.host = "example.test";
  return r;
}

inline boost::asio::awaitable<void> CallHandler(const http::Handler& h, http::Request& req, http::ResponseWriter& w) {
  co_await h(req, w);
}

// Runs the handler on a private io_context until it returns.
inline Recorder RunHandler(const http::Handler& h, http::Request req, const boost::beast::http::fields* headers = nullptr) {
  Recorder w;
  if (headers != nullptr) req.fields = headers;
  boost::asio::io_context ioc;
  auto done = boost::asio::co_spawn(ioc, CallHandler(h, req, w), boost::asio::use_future);
  ioc.run();
  done.get();
  if (w.status == 0) w.status = 200;
  return w;
}

}  // namespace quenara::testing
