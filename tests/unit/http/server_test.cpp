#include "platform/http/server.hpp"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/dynamic_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace quenara::platform::http {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Streams the body in 4 KiB steps and answers with its size; paths pick
// other behaviours.
net::awaitable<void> TestHandler(Request& req, ResponseWriter& w) {
  if (req.path == "/count") {
    std::array<char, 4096> buf{};
    std::uint64_t total = 0;
    while (true) {
      auto n = co_await req.body->Read(buf);
      if (!n) {
        w.WriteHeader(500);
        co_return;
      }
      if (*n == 0) break;
      total += *n;
    }
    w.Write(std::to_string(total));
  } else if (req.path == "/stream" || req.path == "/chunked") {
    constexpr std::size_t kChunk = 64 * 1024;
    constexpr int kChunks = 32;
    std::optional<std::uint64_t> len;
    if (req.path == "/stream") len = kChunk * kChunks;
    w.Header().set("Content-Type", "application/octet-stream");
    if (!co_await w.StartStream(200, len)) co_return;
    std::string chunk(kChunk, 'x');
    for (int i = 0; i < kChunks; ++i) {
      if (!co_await w.WriteChunk(chunk)) co_return;
    }
  } else if (req.path == "/throw") {
    throw std::runtime_error("handler failed");
  } else if (req.path == "/ignore-body") {
    w.Write("ignored");
  } else {
    w.WriteHeader(404);
  }
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = Server::Create(ioc_, ServerOptions{}, TestHandler);
    ASSERT_TRUE(server_->Listen("127.0.0.1:0").ok());
    server_->Serve([](const Error& e) { FAIL() << e.message; });
    thread_ = std::thread([this] { ioc_.run(); });
  }
  void TearDown() override {
    server_->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    ioc_.stop();
    thread_.join();
  }

  tcp::socket Connect() {
    tcp::socket s(client_ioc_);
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->Port()));
    return s;
  }

  net::io_context ioc_;
  net::io_context client_ioc_;
  std::shared_ptr<Server> server_;
  std::thread thread_;
};

TEST_F(HttpServerTest, StreamsALargeBodyInBoundedStepsWithLengthAndChunked) {
  auto s = Connect();
  const std::size_t size = 8 * 1024 * 1024 + 3;
  for (bool chunked : {false, true}) {
    bhttp::request<bhttp::string_body> req{bhttp::verb::post, "/count", 11};
    req.set(bhttp::field::host, "x");
    req.body() = std::string(size, 'a');
    if (chunked) req.chunked(true);
    else req.prepare_payload();
    bhttp::write(s, req);
    beast::flat_buffer buf;
    bhttp::response<bhttp::string_body> res;
    bhttp::read(s, buf, res);
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(res.body(), std::to_string(size)) << "chunked=" << chunked;
  }
}

TEST_F(HttpServerTest, SendsStreamedAnswersWithLengthChunkedAndForHead) {
  auto s = Connect();
  for (const char* target : {"/stream", "/chunked"}) {
    bhttp::request<bhttp::empty_body> req{bhttp::verb::get, target, 11};
    req.set(bhttp::field::host, "x");
    bhttp::write(s, req);
    beast::flat_buffer buf;
    bhttp::response_parser<bhttp::string_body> p;
    p.body_limit(boost::none);
    bhttp::read(s, buf, p);
    EXPECT_EQ(p.get().body().size(), 32u * 64 * 1024) << target;
    EXPECT_EQ(p.get().chunked(), std::string(target) == "/chunked");
  }
  bhttp::request<bhttp::empty_body> head{bhttp::verb::head, "/stream", 11};
  head.set(bhttp::field::host, "x");
  bhttp::write(s, head);
  beast::flat_buffer buf;
  bhttp::response_parser<bhttp::empty_body> p;
  p.skip(true);
  bhttp::read(s, buf, p);
  EXPECT_EQ(p.get()[bhttp::field::content_length], std::to_string(32 * 64 * 1024));
  // The connection is still in step: the next request is answered.
  bhttp::request<bhttp::empty_body> next{bhttp::verb::get, "/nothing", 11};
  next.set(bhttp::field::host, "x");
  bhttp::write(s, next);
  bhttp::response<bhttp::string_body> res;
  bhttp::read(s, buf, res);
  EXPECT_EQ(res.result_int(), 404u);
}

TEST_F(HttpServerTest, SendsContinueOnlyWhenTheHandlerReadsTheBody) {
  auto s = Connect();
  std::string head = "POST /count HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n";
  net::write(s, net::buffer(head));
  beast::flat_buffer buf;
  bhttp::response<bhttp::empty_body> interim;
  bhttp::response_parser<bhttp::empty_body> ip;
  bhttp::read_header(s, buf, ip);
  EXPECT_EQ(ip.get().result_int(), 100u);
  net::write(s, net::buffer(std::string("hello")));
  bhttp::response<bhttp::string_body> res;
  bhttp::read(s, buf, res);
  EXPECT_EQ(res.body(), "5");

  // A handler that ignores the body: the client never sends it and the
  // connection is closed after the answer.
  auto s2 = Connect();
  std::string head2 = "POST /ignore-body HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\nExpect: 100-continue\r\n\r\n";
  net::write(s2, net::buffer(head2));
  beast::flat_buffer buf2;
  bhttp::response<bhttp::string_body> res2;
  bhttp::read(s2, buf2, res2);
  EXPECT_EQ(res2.body(), "ignored");
  EXPECT_FALSE(res2.keep_alive());
}

TEST_F(HttpServerTest, AnswersAThrowingHandlerWith500AndKeepsServing) {
  ::testing::internal::CaptureStderr();
  auto s = Connect();
  bhttp::request<bhttp::empty_body> req{bhttp::verb::get, "/throw", 11};
  req.set(bhttp::field::host, "x");
  bhttp::write(s, req);
  beast::flat_buffer buf;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(s, buf, res);
  EXPECT_EQ(res.result_int(), 500u);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("handler failed"), std::string::npos);
  bhttp::request<bhttp::empty_body> next{bhttp::verb::get, "/nothing", 11};
  next.set(bhttp::field::host, "x");
  bhttp::write(s, next);
  bhttp::response<bhttp::string_body> res2;
  bhttp::read(s, buf, res2);
  EXPECT_EQ(res2.result_int(), 404u);
}

TEST_F(HttpServerTest, ShutdownClosesIdleConnectionsAtOnce) {
  auto s = Connect();
  bhttp::request<bhttp::empty_body> req{bhttp::verb::get, "/nothing", 11};
  req.set(bhttp::field::host, "x");
  bhttp::write(s, req);
  beast::flat_buffer buf;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(s, buf, res);
  auto start = std::chrono::steady_clock::now();
  server_->Shutdown(start + std::chrono::seconds(5));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  std::array<char, 16> tmp{};
  boost::system::error_code ec;
  s.read_some(net::buffer(tmp), ec);
  EXPECT_TRUE(ec) << "the idle connection was closed";
}

}  // namespace
}  // namespace quenara::platform::http
