// The framing of requests on a connection: the request head, bodies of known
// length (read straight from the socket), chunked bodies (through the
// parser), pipelined requests and bodies left unread. The input is sent as
// it is to a real listener on loopback whose handler echoes what it got;
// each answer must match what an independent parser makes of the same
// bytes, request by request.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "fuzz/check.hpp"
#include "platform/http/server.hpp"

namespace {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using quenara::platform::http::Request;
using quenara::platform::http::ResponseWriter;

std::uint64_t Fnv(std::string_view s, std::uint64_t h = 1469598103934665603ULL) {
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return h;
}

std::string Echo(std::string_view method, std::string_view target, std::size_t length, std::uint64_t hash) {
  return std::string(method) + " " + std::to_string(Fnv(target)) + " " + std::to_string(length) + " " +
         std::to_string(hash);
}

// Reads the body in steps of changing size (1, 2, 4, ... bytes), unless the
// target asks it to leave the body unread.
net::awaitable<void> EchoHandler(Request& req, ResponseWriter& w) {
  if (req.target.find("skip") != std::string::npos) {
    w.Header().set("X-Echo", "skipped");
    w.WriteHeader(200);
    co_return;
  }
  std::vector<char> buf(1 << 16);
  std::size_t total = 0;
  std::uint64_t hash = Fnv("");
  std::size_t step = 1;
  while (true) {
    auto n = co_await req.body->Read(std::span<char>(buf.data(), step));
    if (!n) {
      w.Header().set("X-Echo", "read failed");
      w.WriteHeader(400);
      co_return;
    }
    if (*n == 0) break;
    hash = Fnv(std::string_view(buf.data(), *n), hash);
    total += *n;
    step = step >= buf.size() ? 1 : step * 2;
  }
  w.Header().set("X-Echo", Echo(req.method, req.target, total, hash));
  w.WriteHeader(200);
}

struct Listener {
  net::io_context ioc;
  std::shared_ptr<quenara::platform::http::Server> server;
  std::thread thread;

  Listener() {
    quenara::platform::http::ServerOptions options;
    options.header_limit = 8 * 1024;
    server = quenara::platform::http::Server::Create(ioc, options, EchoHandler);
    auto st = server->Listen("127.0.0.1:0");
    FUZZ_CHECK(st.ok());
    server->Serve([](const quenara::Error&) { FUZZ_CHECK(false); });
    thread = std::thread([this] { ioc.run(); });
    thread.detach();
  }
};

// What an independent parser makes of the input: each complete request's
// method, target and body, until the first one it cannot read.
struct Parsed {
  std::string method, target, body;
  bool skip;
};

std::vector<Parsed> ParseAll(std::string_view input) {
  std::vector<Parsed> out;
  while (!input.empty()) {
    bhttp::request_parser<bhttp::string_body> p;
    p.header_limit(8 * 1024);
    p.body_limit(boost::none);
    p.eager(true);
    boost::system::error_code ec;
    std::size_t used = p.put(net::buffer(input.data(), input.size()), ec);
    if (ec || !p.is_done()) break;
    const auto& m = p.get();
    out.push_back({std::string(m.method_string()), std::string(m.target()), m.body(),
                   m.target().find("skip") != std::string_view::npos});
    input.remove_prefix(used);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Listener* listener = new Listener();
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  net::io_context ioc;
  net::ip::tcp::socket s(ioc);
  boost::system::error_code ec;
  s.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), listener->server->Port()), ec);
  FUZZ_CHECK(!ec);
  net::write(s, net::buffer(input.data(), input.size()), ec);  // the server may close early
  s.shutdown(net::ip::tcp::socket::shutdown_send, ec);
  std::string answers;
  std::vector<char> chunk(16 * 1024);
  while (true) {
    std::size_t n = s.read_some(net::buffer(chunk), ec);
    if (ec) break;
    answers.append(chunk.data(), n);
  }
  // Closed with a reset: tens of thousands of runs would otherwise leave as
  // many local ports waiting in TIME_WAIT, and connecting would fail.
  s.set_option(net::socket_base::linger(true, 0), ec);
  s.close(ec);

  const auto expected = ParseAll(input);
  std::string_view rest = answers;
  std::size_t index = 0;
  while (!rest.empty()) {
    bhttp::response_parser<bhttp::string_body> p;
    p.body_limit(boost::none);
    p.eager(true);
    boost::system::error_code pec;
    std::size_t used = p.put(net::buffer(rest.data(), rest.size()), pec);
    if (pec == bhttp::error::need_more || (!pec && !p.is_done())) {
      // An answer of the connection itself (400, 431): no length, its body
      // ends with the connection.
      p.put_eof(pec);
      FUZZ_CHECK(!pec && p.is_done());
      FUZZ_CHECK(p.get()["X-Echo"].empty());
      break;
    }
    FUZZ_CHECK(!pec && p.is_done());
    rest.remove_prefix(used);
    const auto& m = p.get();
    if (m.result_int() == 100) continue;
    auto echo = m["X-Echo"];
    if (echo == "read failed") {
      // Only a body that the input does not hold whole may fail to read.
      FUZZ_CHECK(index >= expected.size());
    } else if (echo == "skipped") {
      // Answered without its body, which the input need not hold whole.
      FUZZ_CHECK(index >= expected.size() || expected[index].skip);
    } else if (!echo.empty()) {
      // Every answered request was read exactly as the other parser reads it.
      FUZZ_CHECK(index < expected.size());
      const Parsed& want = expected[index];
      if (want.skip) {
        FUZZ_CHECK(echo == "skipped");
      } else {
        FUZZ_CHECK(echo == Echo(want.method, want.target, want.body.size(), Fnv(want.body)));
      }
    }
    ++index;
  }
  FUZZ_CHECK(index <= expected.size() + 1);
  return 0;
}
