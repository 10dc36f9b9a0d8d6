#include "platform/http/server.hpp"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "unit/support/loopback_server.hpp"

namespace quenara::platform::http {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::size_t kAnswerChunk = 64 * 1024;
constexpr int kAnswerChunks = 256;  // 16 MiB: more than the sockets buffer

// Reads the whole body, is then interrupted (as a request taking over its
// upload would do), and sends a long answer, or reads the body after the
// interrupt.
net::awaitable<void> Handler(Request& req, ResponseWriter& w) {
  std::array<char, 4096> buf{};
  const bool read_first = req.path == "/answer";
  if (read_first) {
    while (true) {
      auto n = co_await req.body->Read(buf);
      if (!n || *n == 0) break;
    }
  }
  if (!read_first) {
    req.body->Interrupt();
    auto n = co_await req.body->Read(buf);
    w.WriteHeader(n ? 200 : 409);
    co_return;
  }
  // The interrupt lands while the answer is being written and the client
  // is not reading yet, so a write is waiting on the socket.
  BodyReader* body = req.body;
  std::thread other([body] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    body->Interrupt();
  });
  const std::string chunk(kAnswerChunk, 'x');
  if (co_await w.StartStream(200, kAnswerChunk * kAnswerChunks)) {
    for (int i = 0; i < kAnswerChunks; ++i) {
      if (!co_await w.WriteChunk(chunk)) break;
    }
  }
  other.join();
}

TEST(HttpInterrupt, CutsOffOnlyABodyReadNeverTheAnswer) {
  testing::LoopbackServer server(Handler);
  for (const char* target : {"/answer", "/read-after"}) {
    tcp::socket s = server.Connect();
    bhttp::request<bhttp::string_body> req{bhttp::verb::post, target, 11};
    req.set(bhttp::field::host, "x");
    req.body() = std::string(10000, 'b');
    req.prepare_payload();
    bhttp::write(s, req);
    // The answer is read only once the server is well into sending it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    beast::flat_buffer buf;
    bhttp::response_parser<bhttp::string_body> p;
    p.body_limit(boost::none);
    beast::error_code ec;
    bhttp::read(s, buf, p, ec);
    ASSERT_FALSE(ec) << target << ": " << ec.message();
    if (std::string(target) == "/answer") {
      EXPECT_EQ(p.get().body().size(), kAnswerChunk * kAnswerChunks) << "the whole answer arrives";
    } else {
      EXPECT_EQ(p.get().result_int(), 409u) << "a body read after the interrupt fails";
    }
  }
}

}  // namespace
}  // namespace quenara::platform::http
