#include "platform/tus/server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/http/server.hpp"
#include "platform/zip/crc32.hpp"
#include "unit/support/faulty_file_system.hpp"
#include "unit/support/loopback_server.hpp"
#include "unit/support/temp_dir.hpp"

namespace quenara::platform::tus {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

struct Reply {
  unsigned status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

// The upload server on a loopback port over a file system that fails on
// demand, with the completions it raised.
class TusServerTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kMaxSize = 1000;

  void SetUp() override {
    Config cfg;
    cfg.dir = dir_.path();
    cfg.pool = &pool_;
    cfg.files = &files_;
    cfg.max_size = kMaxSize;
    cfg.min_body_buffer = 64;  // many buffers even for small bodies
    cfg.max_body_buffer = 256;
    cfg.space = &space_;
    Configure(cfg);
    cfg.on_completed = [this](Event e) -> net::awaitable<void> {
      std::lock_guard lock(mu_);
      completed_.push_back(e);
      co_return;
    };
    auto tus = Server::New(std::move(cfg));
    ASSERT_TRUE(tus.ok());
    tus_ = *tus;
    // The server's handler takes "" for the collection and "<id>" for an upload.
    http::Handler inner = tus_->Handler();
    http::Handler handler = [inner](http::Request& req, http::ResponseWriter& w) -> net::awaitable<void> {
      http::Request copy = req;
      copy.path = req.path.substr(1);
      co_await inner(copy, w);
    };
    http_ = std::make_unique<testing::LoopbackServer>(handler);
  }
  // What a test's fixture changes in the server's configuration.
  virtual void Configure(Config&) {}

  // The pool first: a body write may still hold the last reference to its
  // pipeline, whose channel must go before the server's io_context does
  // (the program ends its pool before its io_context the same way).
  void TearDown() override {
    pool_.Stop();
    http_.reset();
  }

  Reply Send(bhttp::verb method, const std::string& target, std::map<std::string, std::string> headers,
             const std::string& body = "", bool chunked = false) {
    tcp::socket s = http_->Connect();
    bhttp::request<bhttp::string_body> req{method, target, 11};
    req.set(bhttp::field::host, "x");
    req.set("Tus-Resumable", "1.0.0");
    for (const auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    if (chunked) req.chunked(true);
    else req.prepare_payload();
    bhttp::write(s, req);
    return ReadReply(s, method == bhttp::verb::head);
  }

  std::string Create(std::map<std::string, std::string> headers) {
    auto r = Send(bhttp::verb::post, "/", headers);
    EXPECT_EQ(r.status, 201u) << r.body;
    auto location = r.headers["Location"];
    return location.substr(location.rfind('/') + 1);
  }
  Reply Patch(const std::string& id, std::int64_t offset, const std::string& body, bool chunked = false,
              std::map<std::string, std::string> extra = {}) {
    extra["Content-Type"] = "application/offset+octet-stream";
    extra["Upload-Offset"] = std::to_string(offset);
    return Send(bhttp::verb::patch, "/" + id, extra, body, chunked);
  }
  std::string Offset(const std::string& id) { return Send(bhttp::verb::head, "/" + id, {}).headers["Upload-Offset"]; }
  std::string DataOf(const std::string& id) {
    std::ifstream in(dir_.path() / id, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Sends a request's header and the first bytes of its body, and leaves
  // the connection open for the test to go on with.
  tcp::socket StartSend(bhttp::verb method, const std::string& target, std::map<std::string, std::string> headers,
                        const std::string& first_bytes) {
    tcp::socket s = http_->Connect();
    std::string head = std::string(bhttp::to_string(method)) + " " + target + " HTTP/1.1\r\nHost: x\r\nTus-Resumable: 1.0.0\r\n";
    for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
    head += "\r\n";
    net::write(s, net::buffer(head + first_bytes));
    return s;
  }
  // `head`: the answer to a HEAD, whose Content-Length announces no body.
  static Reply ReadReply(tcp::socket& s, bool head = false) {
    beast::flat_buffer buf;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.skip(head);
    bhttp::read(s, buf, parser);
    const auto& res = parser.get();
    Reply r;
    r.status = res.result_int();
    for (const auto& f : res) r.headers[std::string(f.name_string())] = std::string(f.value());
    r.body = res.body();
    return r;
  }
  // Every body buffer is given back once the requests have ended (the last
  // write's task on the pool may let go of them just after the answer).
  void ExpectBuffersReturned() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (tus_->BodyBufferBytes() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(tus_->BodyBufferBytes(), 0u);
  }
  std::vector<Event> Completed() {
    std::lock_guard lock(mu_);
    return completed_;
  }

  testing::TempDir dir_;
  testing::FaultyFileSystem files_;
  // The volume's free bytes as the space guard sees them; 100 are reserved.
  std::atomic<std::int64_t> free_{std::int64_t{1} << 40};
  SpaceGuard space_{100, [this] { return std::optional<std::int64_t>(free_.load()); }, std::chrono::seconds(0)};
  blocking::Pool pool_{2};
  std::shared_ptr<Server> tus_;
  std::unique_ptr<testing::LoopbackServer> http_;
  std::mutex mu_;
  std::vector<Event> completed_;
};

std::string Bytes(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + static_cast<char>(i % 61));
  return s;
}

TEST_F(TusServerTest, AFullDiskKeepsTheBytesWrittenAndTheUploadResumesFromThem) {
  const std::string data = Bytes(900, 'a');
  for (bool chunked : {false, true}) {
    const std::string id = Create({{"Upload-Length", "900"}});
    files_.SetSpaceLeft(300);
    auto failed = Patch(id, 0, data, chunked);
    EXPECT_EQ(failed.status, 500u);
    EXPECT_NE(failed.body.find("no space left on device"), std::string::npos) << failed.body;
    EXPECT_EQ(Offset(id), "300");
    EXPECT_EQ(DataOf(id), data.substr(0, 300));
    EXPECT_TRUE(Completed().empty() || Completed().back().id != id);

    files_.SetSpaceLeft(std::nullopt);
    auto resumed = Patch(id, 300, data.substr(300), chunked);
    EXPECT_EQ(resumed.status, 204u) << resumed.body;
    EXPECT_EQ(resumed.headers["Upload-Offset"], "900");
    EXPECT_EQ(DataOf(id), data);
    ASSERT_FALSE(Completed().empty());
    EXPECT_EQ(Completed().back().id, id);
    EXPECT_EQ(Completed().back().offset, 900);
  }
}

TEST_F(TusServerTest, TheLastByteIsNotAcknowledgedWhenTheFlushFails) {
  const std::string data = Bytes(500, 'k');
  const std::string id = Create({{"Upload-Length", "500"}});
  ASSERT_EQ(Patch(id, 0, data.substr(0, 200)).status, 204u) << "chunks before the last need no flush";
  files_.SetFailSync(true);
  auto last = Patch(id, 200, data.substr(200));
  EXPECT_EQ(last.status, 500u);
  EXPECT_NE(last.body.find("input/output error"), std::string::npos) << last.body;
  EXPECT_TRUE(Completed().empty()) << "no completion for bytes that may not be on the disk";
  EXPECT_EQ(DataOf(id), data) << "the bytes stay for the recovery pass";

  // The client asks where it stands: all its bytes are there, and the
  // request that finds them so finishes the upload, once.
  auto still_failing = Send(bhttp::verb::head, "/" + id, {});
  EXPECT_EQ(still_failing.status, 500u);
  EXPECT_TRUE(Completed().empty());
  files_.SetFailSync(false);
  EXPECT_EQ(Offset(id), "500");
  ASSERT_EQ(Completed().size(), 1u);
  EXPECT_EQ(Completed()[0].id, id);
  EXPECT_EQ(Offset(id), "500");
  auto at_end = Patch(id, 500, "");
  EXPECT_EQ(at_end.status, 204u);
  EXPECT_EQ(Completed().size(), 1u) << "finished once";
  EXPECT_EQ(space_.Promised(), 0);
}

// Acknowledgements and the flushes they depend on. A folder flush is held
// until the test lets it go, so that the completions that arrive meanwhile
// queue for the next batch.
class TusServerFlushTest : public TusServerTest {
 protected:
  // The first folder flush waits for Release; with `fail_second`, the
  // second fails.
  void HoldFirstFolderFlush(bool fail_second) {
    files_.SetBeforeFlush([this, fail_second](std::string_view kind, const std::filesystem::path&) -> Status {
      if (kind != "folder") return Status{};
      const int n = ++folder_flushes_;
      if (n == 1) {
        held_.set_value();
        release_.get_future().wait();
      }
      if (n == 2 && fail_second) {
        return MakeError("flush (injected): input/output error", std::make_error_code(std::errc::io_error));
      }
      return Status{};
    });
  }
  std::future<Reply> PatchAsync(const std::string& id, std::int64_t offset, std::string body) {
    return std::async(std::launch::async, [this, id, offset, body] { return Patch(id, offset, body); });
  }
  // Waits until the first completion holds its flush and `more` others are
  // queued behind it.
  void AwaitQueued(std::uint64_t more) {
    is_held_.wait();
    while (tus_->Flushes().requests < 1 + more) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::atomic<int> folder_flushes_{0};
  std::promise<void> held_;
  std::shared_future<void> is_held_ = held_.get_future().share();
  std::promise<void> release_;
};

TEST_F(TusServerFlushTest, TheLastByteIsAcknowledgedOnlyOnceItsDataInformationAndFolderAreOnTheDisk) {
  const std::string id = Create({{"Upload-Length", "300"}});
  ASSERT_EQ(Patch(id, 0, Bytes(100, 'f')).status, 204u);
  EXPECT_TRUE(files_.Flushes().empty()) << "neither the creation nor an earlier chunk waits for the disk";

  HoldFirstFolderFlush(false);
  auto last = PatchAsync(id, 100, Bytes(200, 'g'));
  is_held_.wait();
  EXPECT_EQ(last.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "answered before the folder was on the disk";
  release_.set_value();
  EXPECT_EQ(last.get().status, 204u);
  const std::string folder = dir_.path().filename().string();
  // The two files in either order (they are flushed side by side), then the folder.
  auto flushes = files_.Flushes();
  ASSERT_EQ(flushes.size(), 3u);
  std::sort(flushes.begin(), flushes.begin() + 2);
  EXPECT_EQ(flushes, (std::vector<std::string>{"file " + id, "file " + id + ".info", "folder " + folder}));
}

TEST_F(TusServerFlushTest, CompletionsThatArriveTogetherShareFlushesAndAFailedOneFailsOnlyThose) {
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(Create({{"Upload-Length", "50"}}));
  HoldFirstFolderFlush(true);
  auto first = PatchAsync(ids[0], 0, Bytes(50, 'a'));
  is_held_.wait();
  std::vector<std::future<Reply>> rest;
  for (int i = 1; i < 4; ++i) rest.push_back(PatchAsync(ids[static_cast<std::size_t>(i)], 0, Bytes(50, static_cast<char>('a' + i))));
  AwaitQueued(3);
  release_.set_value();

  EXPECT_EQ(first.get().status, 204u);
  for (auto& r : rest) {
    auto reply = r.get();
    EXPECT_EQ(reply.status, 500u) << "its batch's folder flush failed";
    EXPECT_NE(reply.body.find("input/output error"), std::string::npos) << reply.body;
  }
  EXPECT_EQ(folder_flushes_.load(), 2) << "four completions, two batches";
  ASSERT_EQ(Completed().size(), 1u);
  EXPECT_EQ(Completed()[0].id, ids[0]);

  // Their bytes stayed: asking where they stand finishes them.
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(DataOf(ids[static_cast<std::size_t>(i)]), Bytes(50, static_cast<char>('a' + i)));
    EXPECT_EQ(Offset(ids[static_cast<std::size_t>(i)]), "50");
  }
  EXPECT_EQ(Completed().size(), 4u);
}

TEST_F(TusServerTest, AnUploadTakenOverAtItsLastWriteIsFinishedByTheRequestThatTookItOver) {
  // The body arrives whole; its first write is held back until a HEAD has
  // asked the PATCH to give the upload up, so the PATCH stops after handing
  // its last bytes to the disk.
  const std::string data = Bytes(192, 't');  // a 64-byte buffer, then a 128-byte one
  const std::string id = Create({{"Upload-Length", "192"}});
  std::promise<void> head_sent;
  std::shared_future<void> go = head_sent.get_future().share();
  std::atomic<int> appends{0};
  files_.SetBeforeAppend([go, &appends](std::size_t) {
    if (appends++ == 0) go.wait();
  });
  auto patch = StartSend(bhttp::verb::patch, "/" + id,
                         {{"Content-Type", "application/offset+octet-stream"}, {"Upload-Offset", "0"},
                          {"Content-Length", "192"}},
                         data);
  while (appends.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::thread release([&head_sent] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    head_sent.set_value();
  });
  auto head = Send(bhttp::verb::head, "/" + id, {});
  release.join();
  auto interrupted = ReadReply(patch);
  files_.SetBeforeAppend(nullptr);

  EXPECT_EQ(interrupted.status, 400u) << interrupted.body;
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.headers["Upload-Offset"], "192");
  EXPECT_EQ(DataOf(id), data);
  ASSERT_EQ(Completed().size(), 1u) << "the upload holding every byte is finished";
  EXPECT_EQ(Completed()[0].offset, 192);
  EXPECT_EQ(Patch(id, 192, "").status, 204u);
  EXPECT_EQ(Completed().size(), 1u);
}

TEST_F(TusServerTest, AnUnfinishedUploadIsLookedUpWithoutWaitingForTheBusyPool) {
  const std::string id = Create({{"Upload-Length", "100"}});
  ASSERT_EQ(Patch(id, 0, Bytes(40, 'a')).status, 204u);

  // Both pool threads held: a HEAD or PATCH that needed one would wait for
  // the watchdog.
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  for (int i = 0; i < 2; ++i) net::post(pool_.executor_context(), [go] { go.wait(); });
  std::atomic<bool> answered{false};
  std::atomic<bool> watchdog_fired{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 500 && !answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    watchdog_fired = !answered;
    release.set_value();
  });
  auto head = Send(bhttp::verb::head, "/" + id, {});
  answered = true;
  watchdog.join();
  EXPECT_FALSE(watchdog_fired) << "the HEAD waited for the pool";
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.headers["Upload-Offset"], "40");
  EXPECT_EQ(head.headers["Upload-Length"], "100");

  // What it remembers follows each request: the rest, then a terminated one.
  ASSERT_EQ(Patch(id, 40, Bytes(60, 'b')).status, 204u);
  EXPECT_EQ(Offset(id), "100");
  EXPECT_EQ(DataOf(id), Bytes(40, 'a') + Bytes(60, 'b'));
  const std::string gone = Create({{"Upload-Length", "100"}});
  ASSERT_EQ(Patch(gone, 0, Bytes(10, 'c')).status, 204u);
  ASSERT_EQ(Send(bhttp::verb::delete_, "/" + gone, {}).status, 204u);
  EXPECT_EQ(Send(bhttp::verb::head, "/" + gone, {}).status, 404u);
  // Files removed behind its back (the cleanup of abandoned uploads) are
  // looked up again once it is told.
  const std::string swept = Create({{"Upload-Length", "100"}});
  std::filesystem::remove(dir_.path() / swept);
  std::filesystem::remove(dir_.path() / (swept + ".info"));
  tus_->Forget(swept);
  EXPECT_EQ(Send(bhttp::verb::head, "/" + swept, {}).status, 404u);
}

TEST_F(TusServerTest, AnUploadWrittenWholeInOneRequestCarriesItsChecksumAndFirstBytes) {
  // Several buffers (64, 128, ...) in one request; then one sent in two.
  const std::string whole = Bytes(700, 'w');
  const std::string id = Create({{"Upload-Length", "700"}});
  ASSERT_EQ(Patch(id, 0, whole).status, 204u);
  const std::string split = Create({{"Upload-Length", "100"}});
  ASSERT_EQ(Patch(split, 0, Bytes(40, 's')).status, 204u);
  ASSERT_EQ(Patch(split, 40, Bytes(60, 't')).status, 204u);
  auto with_body = Send(bhttp::verb::post, "/",
                        {{"Upload-Length", "5"}, {"Content-Type", "application/offset+octet-stream"}}, "hello");
  ASSERT_EQ(with_body.status, 201u);

  auto done = Completed();
  ASSERT_EQ(done.size(), 3u);
  ASSERT_TRUE(done[0].crc32.has_value());
  EXPECT_EQ(*done[0].crc32, zip::Crc32(whole));
  EXPECT_EQ(done[0].first_bytes, whole.substr(0, kFirstBytes)) << "taken across buffers";
  EXPECT_FALSE(done[1].crc32.has_value()) << "written by two requests: read again later";
  EXPECT_FALSE(done[1].first_bytes.has_value());
  ASSERT_TRUE(done[2].crc32.has_value());
  EXPECT_EQ(*done[2].crc32, 0x3610a686u) << "CRC-32 of \"hello\"";
  EXPECT_EQ(done[2].first_bytes, "hello");
}

TEST_F(TusServerTest, EveryWayAnUploadEndsGivesItsPromiseBack) {
  struct Case {
    const char* what;
    std::function<void()> fault;
    std::function<void(const std::string& id)> end;
  };
  const std::vector<Case> cases = {
      {"finished", [] {}, [this](const std::string& id) { EXPECT_EQ(Patch(id, 0, Bytes(300, 'a')).status, 204u); }},
      {"terminated", [] {}, [this](const std::string& id) { EXPECT_EQ(Send(bhttp::verb::delete_, "/" + id, {}).status, 204u); }},
      {"termination whose removal fails", [this] { files_.SetFailRemove(true); },
       [this](const std::string& id) { EXPECT_EQ(Send(bhttp::verb::delete_, "/" + id, {}).status, 500u); }},
  };
  for (const auto& c : cases) {
    const std::string id = Create({{"Upload-Length", "300"}});
    EXPECT_EQ(space_.Promised(), 300) << c.what;
    c.fault();
    c.end(id);
    files_.SetFailRemove(false);
    EXPECT_EQ(space_.Promised(), 0) << c.what;
  }

  // A final upload whose parts cannot be joined.
  const std::string part = Create({{"Upload-Length", "50"}, {"Upload-Concat", "partial"}});
  ASSERT_EQ(Patch(part, 0, Bytes(50, 'p')).status, 204u);
  files_.SetFailOpenRead(true);
  auto joined = Send(bhttp::verb::post, "/", {{"Upload-Concat", "final;/" + part}});
  files_.SetFailOpenRead(false);
  EXPECT_EQ(joined.status, 500u) << joined.body;
  EXPECT_EQ(space_.Promised(), 0) << "failed concatenation";
}

TEST_F(TusServerTest, AQuietClientsBytesReachTheFileAndItsBuffersGoBack) {
  // Fast enough to grow the buffers, then silent with the upload unfinished.
  const std::string data = Bytes(900, 'q');
  const std::string id = Create({{"Upload-Length", "900"}});
  auto patch = StartSend(bhttp::verb::patch, "/" + id,
                         {{"Content-Type", "application/offset+octet-stream"}, {"Upload-Offset", "0"},
                          {"Content-Length", "900"}},
                         data.substr(0, 700));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((DataOf(id).size() < 700 || tus_->BodyBufferBytes() > 64) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(DataOf(id), data.substr(0, 700)) << "every byte received before the pause is in the file";
  EXPECT_LE(tus_->BodyBufferBytes(), 64u) << "only the smallest buffer is kept";

  net::write(patch, net::buffer(data.substr(700)));
  auto done = ReadReply(patch);
  EXPECT_EQ(done.status, 204u) << done.body;
  EXPECT_EQ(DataOf(id), data);
  ExpectBuffersReturned();
}

// A server with no size limit, a short pause before a quiet client's bytes
// are written, and a small budget for all body buffers together.
class TusServerNoLimitTest : public TusServerTest {
 protected:
  void Configure(Config& cfg) override {
    cfg.max_size = 0;
    cfg.quiet_flush_after = std::chrono::hours(1);
    cfg.body_buffer_budget = 1024;
  }
};

TEST_F(TusServerNoLimitTest, ABodyLengthBeyondWhatAnOffsetCanCountIsRefused) {
  const std::string id = Create({{"Upload-Defer-Length", "1"}});
  ASSERT_EQ(Patch(id, 0, "0123456789").status, 204u);
  auto s = StartSend(bhttp::verb::patch, "/" + id,
                     {{"Content-Type", "application/offset+octet-stream"}, {"Upload-Offset", "10"},
                      {"Content-Length", "9223372036854775807"}},
                     "");
  auto r = ReadReply(s);
  EXPECT_EQ(r.status, 413u);
  EXPECT_EQ(r.body, "ERR_MAX_SIZE_EXCEEDED: maximum size exceeded\n");
  EXPECT_EQ(Offset(id), "10");
}

TEST_F(TusServerNoLimitTest, TheBuffersOfAllUploadsStayWithinTheirBudget) {
  // Eight clients send fast and stop: alone, each would grow two buffers to
  // 256 bytes (4096 in all); together they may hold the budget and the
  // smallest buffers beyond it.
  std::vector<tcp::socket> clients;
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    ids.push_back(Create({{"Upload-Length", "5000"}}));
    clients.push_back(StartSend(bhttp::verb::patch, "/" + ids.back(),
                                {{"Content-Type", "application/offset+octet-stream"}, {"Upload-Offset", "0"},
                                 {"Content-Length", "5000"}},
                                Bytes(3000, 'b')));
  }
  std::size_t most = 0;
  for (int i = 0; i < 40; ++i) {
    most = std::max(most, tus_->BodyBufferBytes());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(most, 0u);
  EXPECT_LE(most, 1024u + 8 * 2 * 64);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    net::write(clients[i], net::buffer(Bytes(2000, 'c')));
    EXPECT_EQ(ReadReply(clients[i]).status, 204u);
  }
  ExpectBuffersReturned();
}

TEST_F(TusServerTest, InformationFilesAreReplacedWholeOrNotAtAll) {
  // A creation whose information file cannot be put in place leaves nothing.
  files_.SetFailRename(true);
  auto refused = Send(bhttp::verb::post, "/", {{"Upload-Length", "10"}});
  EXPECT_EQ(refused.status, 500u);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));

  // Declaring a deferred length that cannot be stored durably changes nothing.
  files_.SetFailRename(false);
  const std::string id = Create({{"Upload-Defer-Length", "1"}});
  ASSERT_EQ(Patch(id, 0, "abc").status, 204u);
  for (int fault = 0; fault < 2; ++fault) {
    files_.SetFailRename(fault == 0);
    files_.SetFailSync(fault == 1);
    auto declared = Patch(id, 3, "de", false, {{"Upload-Length", "5"}});
    EXPECT_EQ(declared.status, 500u);
    auto head = Send(bhttp::verb::head, "/" + id, {});
    EXPECT_EQ(head.headers["Upload-Defer-Length"], "1");
    EXPECT_EQ(head.headers.count("Upload-Length"), 0u);
  }
  files_.SetFailSync(false);
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << "no temporary file is left behind";
  }
  EXPECT_EQ(Patch(id, 3, "de", false, {{"Upload-Length", "5"}}).status, 204u);
  ASSERT_EQ(Completed().size(), 1u);
  EXPECT_EQ(DataOf(id), "abcde");
}

TEST_F(TusServerTest, ADeferredUploadStopsAtTheSizeLimitWhateverTheFraming) {
  for (bool chunked : {false, true}) {
    const std::string id = Create({{"Upload-Defer-Length", "1"}});
    ASSERT_EQ(Patch(id, 0, Bytes(600, 'a'), chunked).status, 204u);
    auto over = Patch(id, 600, Bytes(kMaxSize - 600 + 1, 'b'), chunked);
    EXPECT_EQ(over.status, 413u) << "chunked=" << chunked;
    EXPECT_EQ(over.body, "ERR_MAX_SIZE_EXCEEDED: maximum size exceeded\n");
    // Not a byte past the limit reaches the file.
    EXPECT_LE(std::stoll(Offset(id)), kMaxSize);
    EXPECT_LE(DataOf(id).size(), static_cast<std::size_t>(kMaxSize));
  }
  // A body that ends exactly at the limit is taken whole.
  for (bool chunked : {false, true}) {
    const std::string id = Create({{"Upload-Defer-Length", "1"}});
    auto full = Patch(id, 0, Bytes(kMaxSize, 'c'), chunked);
    EXPECT_EQ(full.status, 204u) << "chunked=" << chunked << " " << full.body;
    EXPECT_EQ(Offset(id), std::to_string(kMaxSize));
  }
}

TEST_F(TusServerTest, ACreationWhoseFirstBytesDoNotFitAnswersWithTheBytesItTook) {
  // The disk filled behind the server's back: the upload exists, and the
  // client resumes it from the offset it is told.
  const std::string data = Bytes(900, 'e');
  files_.SetSpaceLeft(300);
  auto created = Send(bhttp::verb::post, "/",
                      {{"Upload-Length", "900"}, {"Content-Type", "application/offset+octet-stream"}}, data);
  ASSERT_EQ(created.status, 201u) << created.body;
  // The space left is shared with the information file written first.
  const std::size_t taken = std::stoul(created.headers["Upload-Offset"]);
  EXPECT_GT(taken, 0u);
  EXPECT_LT(taken, 300u);
  const std::string location = created.headers["Location"];
  const std::string id = location.substr(location.rfind('/') + 1);
  EXPECT_EQ(DataOf(id), data.substr(0, taken));
  EXPECT_EQ(Offset(id), std::to_string(taken));
  files_.SetSpaceLeft(std::nullopt);
  EXPECT_EQ(Patch(id, static_cast<std::int64_t>(taken), data.substr(taken)).status, 204u);
  EXPECT_EQ(DataOf(id), data);
}

TEST_F(TusServerTest, TheDiskIsNeverPromisedTwice) {
  auto files_in_dir = [this] {
    return std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator());
  };
  auto expect_refused = [](const Reply& r) {
    EXPECT_EQ(r.status, 507u);
    EXPECT_EQ(r.body, "ERR_INSUFFICIENT_STORAGE: not enough free disk space on the server\n");
  };
  free_ = 1100;  // 1000 above the reserve
  const std::string a = Create({{"Upload-Length", "600"}});
  const auto before = files_in_dir();
  // Two uploads that each fit alone but not together: the second is refused
  // before anything of it is written.
  expect_refused(Send(bhttp::verb::post, "/", {{"Upload-Length", "600"}}));
  EXPECT_EQ(files_in_dir(), before);
  const std::string c = Create({{"Upload-Length", "400"}});
  // A terminated upload gives its promise back.
  EXPECT_EQ(Send(bhttp::verb::delete_, "/" + c, {}).status, 204u);
  const std::string d = Create({{"Upload-Length", "400"}});

  // An upload once taken is never refused, whatever the disk holds now.
  free_ = 0;
  EXPECT_EQ(Patch(a, 0, Bytes(600, 'a')).status, 204u);
  // Its 600 bytes are written; d still expects 400.
  free_ = 500;
  expect_refused(Send(bhttp::verb::post, "/", {{"Upload-Length", "1"}}));

  // A deferred length asks for each body and for the length it declares.
  const std::string f = Create({{"Upload-Defer-Length", "1"}});
  expect_refused(Patch(f, 0, Bytes(10, 'f')));
  expect_refused(Patch(f, 0, "", false, {{"Upload-Length", "10"}}));
  EXPECT_EQ(Offset(f), "0");
  free_ = 10000;
  EXPECT_EQ(Patch(f, 0, Bytes(10, 'f')).status, 204u);
  EXPECT_EQ(Patch(d, 0, Bytes(400, 'd')).status, 204u);
  EXPECT_EQ(space_.Promised(), 0);
}

}  // namespace
}  // namespace quenara::platform::tus
