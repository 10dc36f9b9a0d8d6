/*
 * Runs the HTTP server on loopback and checks, through Beast's blocking client, what reaches the
 * wire: body reading, streamed answers, 100-continue, error answers, shutdown and a failure in the
 * accept loop. Tests on the shared fixture use TestHandler, where the request path selects the
 * behaviour. The last two tests build their own io_context: they listen, serve, run the context on
 * a thread, and stop and join it before the locals that thread uses go away. Several tests send
 * more than one request over one connection, so an answer with wrong framing shows up as a failure
 * of the next read.
 */
#include "platform/http/server.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <future>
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

#include "platform/blocking/file_response.hpp"
#include "unit/support/loopback_server.hpp"
#include "unit/support/temp_dir.hpp"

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
      // A failed read gives a false result and the end of the body gives zero bytes, so both are
      // tested before the count is added. Only one buffer's worth of the body is held here at a
      // time.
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
    // Without a length the size stays unannounced, and the client expects chunked encoding. For
    // "/stream" the 64 KiB * 32 = 2097152 bytes are announced up front and have to match what the
    // loop below writes.
    std::optional<std::uint64_t> len;
    if (req.path == "/stream") len = kChunk * kChunks;
    w.Header().set("Content-Type", "application/octet-stream");
    // On a false result, here or from WriteChunk, the handler returns without writing further.
    if (!co_await w.StartStream(200, len)) co_return;
    std::string chunk(kChunk, 'x');
    for (int i = 0; i < kChunks; ++i) {
      if (!co_await w.WriteChunk(chunk)) co_return;
    }
  } else if (req.path == "/throw") {
    // Leaves the coroutine as an exception, so it surfaces in the server code that awaits the
    // handler.
    throw std::runtime_error("handler failed");
  } else if (req.path == "/ignore-body") {
    // Answers without touching req.body, so the body is still unread when the handler returns.
    w.Write("ignored");
  } else {
    w.WriteHeader(404);
  }
}

// gtest builds a new fixture object for each test, so each one has its own server and may shut it
// down without touching the others.
class HttpServerTest : public ::testing::Test {
 protected:
  tcp::socket Connect() { return loopback_.Connect(); }

  testing::LoopbackServer loopback_{TestHandler};
};

TEST_F(HttpServerTest, StreamsALargeBodyInBoundedStepsWithLengthAndChunked) {
  auto s = Connect();
  // The 3 extra bytes keep the size from being a multiple of the handler's buffer: 8388611 = 2048
  // * 4096 + 3. A count that assumed full buffers would come out wrong.
  const std::size_t size = 8 * 1024 * 1024 + 3;
  for (bool chunked : {false, true}) {
    bhttp::request<bhttp::string_body> req{bhttp::verb::post, "/count", 11};
    req.set(bhttp::field::host, "x");
    req.body() = std::string(size, 'a');
    // The two ways of framing a body: chunked(true) sets Transfer-Encoding, prepare_payload sets
    // Content-Length from the body. Both rounds use one connection, so the first body must be
    // consumed to its end before the second request can be parsed.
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
    // Beast parsers cap the body size by default; boost::none lifts the cap so that it cannot
    // decide the outcome.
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
  // A HEAD answer carries the Content-Length of the GET answer, here 2097152, but no body. Without
  // skip the parser would go on waiting for those bytes.
  p.skip(true);
  bhttp::read(s, buf, p);
  EXPECT_EQ(p.get()[bhttp::field::content_length], std::to_string(32 * 64 * 1024));
  // The connection is still in step: the next request is answered.
  bhttp::request<bhttp::empty_body> next{bhttp::verb::get, "/nothing", 11};
  next.set(bhttp::field::host, "x");
  bhttp::write(s, next);
  bhttp::response<bhttp::string_body> res;
  // Reads through the same buffer as the HEAD answer on purpose: body bytes wrongly sent after
  // that header would be parsed here as the next response and fail the test.
  bhttp::read(s, buf, res);
  EXPECT_EQ(res.result_int(), 404u);
}

TEST_F(HttpServerTest, SendsContinueOnlyWhenTheHandlerReadsTheBody) {
  auto s = Connect();
  // Written by hand so that the header goes out alone and the 5 body bytes can be held back until
  // the interim answer has arrived.
  std::string head = "POST /count HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n";
  net::write(s, net::buffer(head));
  beast::flat_buffer buf;
  bhttp::response<bhttp::empty_body> interim;
  bhttp::response_parser<bhttp::empty_body> ip;
  // Stops after the header, so the 100 is taken off the connection by itself and the final answer
  // can be read later from the same buffer.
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
  // The announced 100000000 bytes never follow, so a server that waited for them before answering
  // would leave this read hanging.
  bhttp::read(s2, buf2, res2);
  EXPECT_EQ(res2.body(), "ignored");
  // With the body unsent, the server could not tell whether the next bytes are body or a new
  // request, so the answer has to announce the close.
  EXPECT_FALSE(res2.keep_alive());
}

TEST_F(HttpServerTest, ABodySentDespiteAnUnansweredExpectContinueIsDroppedNotReset) {
  // The client sends its body without waiting for "100 Continue", which
  // never comes: the server reads and drops it after its answer instead of
  // closing on unread bytes, which would reset the connection.
  auto s = Connect();
  const std::size_t body = 8 * 1024 * 1024;
  std::string head = "POST /ignore-body HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body) +
                     "\r\nExpect: 100-continue\r\n\r\n";
  net::write(s, net::buffer(head));
  boost::system::error_code write_ec;
  // The upload runs on its own thread so that the answer can be read while the body is still going
  // out. The 8 MiB are exactly 128 chunks of 64 KiB. The test looks at write_ec only after the
  // join, so it needs no lock.
  std::thread sender([&s, &write_ec, body] {
    std::string chunk(64 * 1024, 'b');
    for (std::size_t sent = 0; sent < body && !write_ec; sent += chunk.size()) {
      net::write(s, net::buffer(chunk), write_ec);
    }
  });
  beast::flat_buffer buf;
  bhttp::response<bhttp::string_body> res;
  boost::system::error_code read_ec;
  // Uses the overload with an error code because an exception here would skip the join, and
  // destroying a joinable std::thread ends the process.
  bhttp::read(s, buf, res, read_ec);
  sender.join();
  EXPECT_FALSE(read_ec) << read_ec.message();
  EXPECT_EQ(res.body(), "ignored");
  EXPECT_FALSE(write_ec) << "the body was read and dropped: " << write_ec.message();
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
  // GetCapturedStderr also ends the capture, so the message has to be on stderr by the time the
  // client has read the 500.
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
  // Reading the answer to its end leaves the connection open between two requests, which is the
  // idle state under test.
  bhttp::read(s, buf, res);
  auto start = std::chrono::steady_clock::now();
  loopback_.server().Shutdown(start + std::chrono::seconds(5));
  // The deadline is 5 seconds away, so a Shutdown that waited it out for the idle connection would
  // miss this 1 second bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  std::array<char, 16> tmp{};
  boost::system::error_code ec;
  // An orderly close gives end of file and a reset gives another error; either one sets ec.
  s.read_some(net::buffer(tmp), ec);
  EXPECT_TRUE(ec) << "the idle connection was closed";
}

// A plain connection hands its socket to the sender: a file larger than the
// socket's buffers goes out in several sends, and the connection stays in
// step for the next request, a HEAD included.
TEST(HttpServerDirectBody, SendsAFileStraightToThePlainSocket) {
  testing::TempDir dir;
  std::string data(16 * 1024 * 1024 + 5, '\0');
  // Mixing in the higher bits of the index keeps the data from repeating every 256 bytes, so a
  // block sent from a wrong offset is noticed: index 0 gives 0, while index 2048 gives 0 ^ 1 = 1.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 13) ^ (i >> 11));
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before the server opens it.
  std::ofstream(dir.path() / "f", std::ios::binary) << data;
  blocking::Pool pool(2);
  // Captures dir, data and pool by reference; they stay alive until the io thread has been joined
  // at the end of the test.
  Handler serve = [&](Request& req, ResponseWriter& w) -> net::awaitable<void> {
    auto file = os::ReadOnlyFile::Open(dir.path() / "f");
    if (!file) throw std::runtime_error(file.error().message);
    const std::uint64_t offset = req.path == "/part" ? 3 : 0;
    const std::uint64_t length = req.path == "/part" ? 10 : data.size();
    co_await blocking::SendFileRange(w, 200, pool, std::make_shared<const os::ReadOnlyFile>(std::move(file).value()),
                                     offset, length);
  };
  net::io_context ioc;
  auto server = Server::Create(ioc, ServerOptions{}, serve);
  // Port 0 lets the system pick a free port, which Port() gives back to the client below.
  ASSERT_TRUE(server->Listen("127.0.0.1:0").ok());
  server->Serve([](const Error& e) { FAIL() << e.message; });
  std::thread io([&ioc] { ioc.run(); });

  net::io_context client_ioc;
  tcp::socket s(client_ioc);
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server->Port()));
  beast::flat_buffer buf;
  auto exchange = [&](bhttp::verb verb, const char* target) {
    bhttp::request<bhttp::empty_body> req{verb, target, 11};
    req.set(bhttp::field::host, "x");
    bhttp::write(s, req);
    bhttp::response_parser<bhttp::string_body> p;
    p.body_limit(boost::none);
    if (verb == bhttp::verb::head) p.skip(true);
    bhttp::read(s, buf, p);
    return p.release();
  };
  auto whole = exchange(bhttp::verb::get, "/whole");
  EXPECT_EQ(whole[bhttp::field::content_length], std::to_string(data.size()));
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 16 MiB.
  EXPECT_TRUE(whole.body() == data);
  auto head = exchange(bhttp::verb::head, "/whole");
  EXPECT_EQ(head[bhttp::field::content_length], std::to_string(data.size()));
  auto part = exchange(bhttp::verb::get, "/part");
  EXPECT_EQ(part.body(), data.substr(3, 10));
  EXPECT_TRUE(part.keep_alive());

  // Shutdown is called while the io thread still runs the context; only then is the context
  // stopped and the thread joined.
  server->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  ioc.stop();
  io.join();
}

TEST(HttpServerAcceptLoop, AnExceptionEndsTheListenerThroughOnFatal) {
  net::io_context ioc;
  ServerOptions options;
  // A context that was moved from holds no OpenSSL context: making a
  // connection's TLS stream throws inside the accept loop.
  options.tls = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
  // Only the context's content is moved out. The shared pointer in options stays non-null, so the
  // server is still set up for TLS.
  net::ssl::context taken(std::move(*options.tls));
  auto server = Server::Create(ioc, options, TestHandler);
  ASSERT_TRUE(server->Listen("127.0.0.1:0").ok());
  std::promise<std::string> fatal;
  // Called on the io thread; the promise carries the message over to the test thread. A promise
  // takes one value, so a second call would throw.
  server->Serve([&fatal](const Error& e) { fatal.set_value(e.message); });
  std::thread io([&ioc] { ioc.run(); });

  net::io_context client_ioc;
  tcp::socket client(client_ioc);
  client.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server->Port()));
  auto message = fatal.get_future();
  ASSERT_EQ(message.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the exception's own text open.
  EXPECT_EQ(message.get().rfind("accept loop: ", 0), 0u);

  ioc.stop();
  io.join();
}

}  // namespace
}  // namespace quenara::platform::http
