// The framing of requests on a connection: the request head, bodies of known
// length (read straight from the socket), chunked bodies (through the
// parser), pipelined requests and bodies left unread. The input is sent as
// it is to a real listener on loopback whose handler echoes what it got;
// each answer must match what an independent parser makes of the same
// bytes, request by request.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#if defined(__linux__)
#include <netinet/in.h>
#endif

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

// Most connections end in TIME_WAIT on this side (it sends its FIN first),
// and a thousand runs a second would use up the ephemeral ports of one
// source address within the minute that state lasts. So on Linux the source
// address walks through 127.0.0.0/8 (all of it is loopback), which
// multiplies the address and port pairs available, and the port is chosen
// at connect time. A connect that still finds no free port is tried again.
void Connect(net::ip::tcp::socket& s, unsigned short port, boost::system::error_code& ec) {
  const net::ip::tcp::endpoint server(net::ip::make_address_v4("127.0.0.1"), port);
  for (int attempt = 0; attempt < 50; ++attempt) {
    s.close(ec);
    s.open(net::ip::tcp::v4(), ec);
    if (ec) return;
#if defined(__linux__)
    static std::uint32_t next = 0;
    const std::uint32_t source = 0x7F000001u + 0x100u * (1 + next++ % 200);  // 127.0.1.1, 127.0.2.1, ...
    s.set_option(net::detail::socket_option::boolean<IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT>(true), ec);
    if (!ec) s.bind(net::ip::tcp::endpoint(net::ip::address_v4(source), 0), ec);
    if (ec) return;
#endif
    s.connect(server, ec);
    if (ec == net::error::interrupted) continue;  // see LLVMFuzzerTestOneInput
    if (ec != net::error::address_in_use && ec != boost::system::errc::address_not_available) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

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
    // No body is longer than the input; a larger Content-Length cannot be
    // complete, and the string body would try to reserve all of it.
    p.body_limit(input.size());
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
  Connect(s, listener->server->Port(), ec);
  if (ec) std::fprintf(stderr, "connect: %s\n", ec.message().c_str());
  FUZZ_CHECK(!ec);
  // The blocking calls are cut short by libFuzzer's timer signal (EINTR),
  // more often on a busy machine; they go on where they stopped.
  for (std::size_t sent = 0; sent < input.size();) {
    sent += s.write_some(net::buffer(input.data() + sent, input.size() - sent), ec);
    if (ec && ec != net::error::interrupted) break;  // the server may close early
  }
  s.shutdown(net::ip::tcp::socket::shutdown_send, ec);
  std::string answers;
  std::vector<char> chunk(16 * 1024);
  while (true) {
    std::size_t n = s.read_some(net::buffer(chunk), ec);
    if (ec == net::error::interrupted) continue;
    if (ec) break;
    answers.append(chunk.data(), n);
  }
  // Closed with a reset: where the server closed first, this leaves no
  // local port waiting in TIME_WAIT (see Connect).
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
