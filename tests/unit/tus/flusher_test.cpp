/*
 * Tests how GroupFlusher gathers flush requests into batches, gives each request its own outcome
 * and counts the work done. The fixture steers timing with two promises: the flush hook sets
 * `held_` when the flush of `first` begins, then waits until the test sets `release_`. Requests
 * sent between those two moments pile up behind the running batch, which makes the batch counts
 * exact. Tests without that hold either send their sets in one call or compare counts that stay
 * true however the requests are split.
 */
#include "platform/tus/flusher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "unit/support/faulty_file_system.hpp"
#include "unit/support/temp_dir.hpp"

namespace quenara::platform::tus {
namespace {

namespace fs = std::filesystem;

// A flusher over files a test can make fail, with its first flush held
// until the test lets it go, so that the requests sent meanwhile form the
// next batch together.
class GroupFlusherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_.path() / "other");
    for (const char* name : {"first", "a", "b", "c", "d"}) std::ofstream(dir_.path() / name) << name;
    first_ = dir_.path() / "first";
    // A promise gives out its future only once, so both are taken here and kept as shared futures.
    hold_ = release_.get_future().share();
    is_held_ = held_.get_future().share();
  }

  // Sends `set` on a thread of its own; the future holds the result.
  std::future<Status> Send(GroupFlusher& flusher, FlushSet set) {
    // The set is copied into the thread, but the flusher is used by reference and must outlive the
    // future. Declaring the futures after the flusher ensures it: they are destroyed first, and a
    // future from std::async waits for its thread.
    return std::async(std::launch::async, [&flusher, set] { return flusher.FlushAndWait(set); });
  }

  // Flushes of `first` wait until ReleaseFirst; `fail` names the files and
  // folders whose flush fails.
  void Hook(std::vector<fs::path> fail) {
    files_.SetBeforeFlush([this, fail](std::string_view, const fs::path& p) -> Status {
      if (p == first_) {
        // A promise can be set once, so `first` may be flushed only once per test; a second flush
        // would throw here.
        held_.set_value();
        hold_.wait();
      }
      if (std::find(fail.begin(), fail.end(), p) != fail.end()) {
        return MakeError("flush (injected): input/output error", std::make_error_code(std::errc::io_error));
      }
      return Status{};
    });
  }

  // Waits until the first flush is held and `queued` requests were sent.
  void AwaitQueued(GroupFlusher& flusher, std::uint64_t queued) {
    // `queued` counts from the flusher's start and includes the held request: with `first` held
    // and four more sent, the test waits for 5.
    is_held_.wait();
    while (flusher.Counts().requests < queued) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  fs::path P(const char* name) const { return dir_.path() / name; }

  testing::TempDir dir_;
  testing::FaultyFileSystem files_;
  fs::path first_;
  std::promise<void> held_;
  std::promise<void> release_;
  std::shared_future<void> hold_;
  std::shared_future<void> is_held_;
};

TEST_F(GroupFlusherTest, AFailedFlushFailsTheRequestsThatNeedItAndNoOthers) {
  GroupFlusher flusher(files_, GroupFlusher::Mode::kEachFile);
  // One file and one folder fail, so the test sees both ways a request can fail: b through its
  // file, c through its folder although its own file is flushed.
  Hook({P("b"), P("other")});
  auto first = Send(flusher, {{first_}, {}});
  AwaitQueued(flusher, 1);
  auto a = Send(flusher, {{P("a")}, {dir_.path()}});
  auto b = Send(flusher, {{P("b")}, {dir_.path()}});
  auto c = Send(flusher, {{P("c")}, {P("other")}});
  auto d = Send(flusher, {{P("d"), P("a")}, {dir_.path()}});
  // Without this wait the release could come before the later requests are queued, and they might
  // spread over more than one further batch.
  AwaitQueued(flusher, 5);
  release_.set_value();

  EXPECT_TRUE(first.get().ok());
  EXPECT_TRUE(a.get().ok());
  auto failed = b.get();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, std::errc::io_error);
  EXPECT_FALSE(c.get().ok()) << "its folder's flush failed";
  EXPECT_TRUE(d.get().ok());

  const auto counts = flusher.Counts();
  EXPECT_EQ(counts.batches, 2u);
  // File a is asked for by two requests but flushed once. The failed flush of b is counted too,
  // and it does not stop the rest of the batch.
  EXPECT_EQ(counts.file_flushes, 5u) << "first, then a, b, c and d once each";
  EXPECT_EQ(counts.dir_flushes, 2u) << "the shared folder once, the other once";
}

TEST_F(GroupFlusherTest, SetsSentTogetherShareABatchAndEachHasItsOwnOutcome) {
  GroupFlusher flusher(files_, GroupFlusher::Mode::kEachFile);
  Hook({P("b")});
  boost::asio::io_context io;
  // No set names `first`, so nothing is held; the sets go out in one call and need no help to
  // share a batch. The last one has a folder and no file, which is allowed.
  std::vector<FlushSet> sets{{{P("a")}, {dir_.path()}}, {{P("b")}, {dir_.path()}}, {{}, {P("other")}}};
  std::vector<Status> outcomes;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> { outcomes = co_await flusher.FlushEach(std::move(sets)); },
      [](std::exception_ptr e) {
        // Rethrowing carries an exception of the coroutine out of io.run(), where it fails the
        // test instead of being lost.
        if (e) std::rethrow_exception(e);
      });
  io.run();

  // Outcomes come back in the order of the sets. The size check is fatal because the lines below
  // index into the vector.
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_TRUE(outcomes[0].ok());
  EXPECT_FALSE(outcomes[1].ok()) << "its file's flush failed";
  EXPECT_TRUE(outcomes[2].ok());
  const auto counts = flusher.Counts();
  EXPECT_EQ(counts.batches, 1u);
  EXPECT_EQ(counts.dir_flushes, 2u) << "the shared folder once, the other once";
}

TEST_F(GroupFlusherTest, AVolumeFlushCoversABatchOrFallsBackToEachFile) {
  // Windows has no flush of a whole volume: only the fallback runs there.
  auto probe = SystemFileSystem().SyncVolume(dir_.path());
  // Only "not supported" skips the volume case. Any other error of the probe still runs it, so a
  // real failure shows up.
  const bool system_has_one = probe.ok() || probe.error().code != std::errc::function_not_supported;
  for (bool volume_flush : {true, false}) {
    if (volume_flush && !system_has_one) continue;
    SCOPED_TRACE(volume_flush ? "with volume flushes" : "without");
    files_.SetNoVolumeFlush(!volume_flush);
    GroupFlusher flusher(files_, GroupFlusher::Mode::kVolume);
    std::vector<std::future<Status>> sent;
    for (const char* name : {"a", "b", "c"}) sent.push_back(Send(flusher, {{P(name)}, {dir_.path()}}));
    // Waiting for the three results first means that the counts read below are final.
    for (auto& s : sent) EXPECT_TRUE(s.get().ok());
    const auto counts = flusher.Counts();
    if (volume_flush) {
      // Nothing holds the first flush here, so the three requests may form one, two or three
      // batches, and the checks compare with `batches` instead of a fixed number.
      EXPECT_EQ(counts.volume_flushes, counts.batches);
      EXPECT_EQ(counts.file_flushes + counts.dir_flushes, 0u);
    } else {
      EXPECT_EQ(counts.volume_flushes, 0u);
      // Each file belongs to one request, so the sum is 3 however they are split, while the shared
      // folder is flushed once per batch. If a goes alone and b and c together, that is 2 batches,
      // 3 file flushes and 2 folder flushes.
      EXPECT_EQ(counts.file_flushes, 3u);
      EXPECT_EQ(counts.dir_flushes, counts.batches);
    }
  }
}

}  // namespace
}  // namespace quenara::platform::tus
