/*
 * Tests that work handed to the thread pool runs off the I/O thread, that its result or exception
 * comes back to the awaiting coroutine, and that stopping the pool drains its queue.
 */
#include "platform/blocking/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

namespace quenara::platform::blocking {
namespace {

// The checks are EXPECT only, because ASSERT expands to a plain return, which a coroutine may not
// contain.
net::awaitable<void> Exercise(Pool& pool, std::thread::id io_thread) {
  auto where = co_await Run(pool, [] { return std::this_thread::get_id(); });
  EXPECT_NE(where, io_thread) << "the work ran off the I/O thread";
  EXPECT_EQ(std::this_thread::get_id(), io_thread) << "the coroutine resumed on its own thread";

  int calls = 0;
  co_await Run(pool, [&calls] { ++calls; });
  EXPECT_EQ(calls, 1);

  std::string moved = co_await Run(pool, [] { return std::string(1000, 'x'); });
  EXPECT_EQ(moved.size(), 1000u);

  bool caught = false;
  try {
    // The explicit int return type makes this a call with a value; a lambda that only throws would
    // be deduced as void.
    co_await Run(pool, []() -> int { throw std::runtime_error("disk on fire"); });
  } catch (const std::runtime_error& e) {
    caught = std::string(e.what()) == "disk on fire";
  }
  EXPECT_TRUE(caught);
}

TEST(BlockingPool, RunsWorkOffTheIoThreadAndResumesTheCaller) {
  Pool pool(2);
  net::io_context ioc;
  // The coroutine runs inside ioc.run() on this thread, so the id passed here is that of the I/O
  // thread.
  auto done = net::co_spawn(ioc, Exercise(pool, std::this_thread::get_id()), net::use_future);
  ioc.run();
  // Rethrows whatever escaped the coroutine, which would otherwise be lost.
  done.get();
}

TEST(BlockingPool, StopWaitsForQueuedWorkAndWhatItQueues) {
  std::atomic<int> ran{0};
  Pool pool(1);
  // With one worker and a 2 ms sleep in each task, most are still queued when Stop is called. Each
  // task posts one more, so 20 + 20 = 40 must have run.
  for (int i = 0; i < 20; ++i) {
    net::post(pool.executor_context(), [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ++ran;
      net::post(pool.executor_context(), [&] { ++ran; });
    });
  }
  pool.Stop();
  EXPECT_EQ(ran.load(), 40);
  // A second call (the destructor makes one too) finds nothing left.
  pool.Stop();
  EXPECT_EQ(ran.load(), 40);
}

}  // namespace
}  // namespace quenara::platform::blocking
