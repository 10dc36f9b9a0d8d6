#pragma once

// An HTTP server of the platform layer on a free loopback port, run by a
// thread of its own until the object goes away, and plain blocking client
// sockets to it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/http/server.hpp"

namespace quenara::testing {

class LoopbackServer {
 public:
  explicit LoopbackServer(platform::http::Handler handler, platform::http::ServerOptions options = {}) {
    server_ = platform::http::Server::Create(ioc_, std::move(options), std::move(handler));
    const auto listening = server_->Listen("127.0.0.1:0");
    EXPECT_TRUE(listening.ok()) << listening.error().message;
    server_->Serve([](const Error& e) { ADD_FAILURE() << e.message; });
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~LoopbackServer() { Stop(std::chrono::steady_clock::now() + std::chrono::seconds(5)); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Shuts the server down by `deadline` and ends its thread; once only.
  void Stop(std::chrono::steady_clock::time_point deadline) {
    if (!thread_.joinable()) return;
    server_->Shutdown(deadline);
    ioc_.stop();
    thread_.join();
  }

  platform::http::Server& server() { return *server_; }
  std::uint16_t Port() const { return server_->Port(); }

  boost::asio::ip::tcp::socket Connect() {
    boost::asio::ip::tcp::socket s(client_ioc_);
    s.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), Port()));
    return s;
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::io_context client_ioc_;
  std::shared_ptr<platform::http::Server> server_;
  std::thread thread_;
};

}  // namespace quenara::testing
