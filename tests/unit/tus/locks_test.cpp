#include "platform/tus/server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

namespace quenara::platform::tus {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

// A body whose Interrupt is recorded.
class FakeBody final : public http::BodyReader {
 public:
  net::awaitable<Result<std::size_t>> Read(std::span<char>) override { co_return std::size_t{0}; }
  bool Done() const override { return true; }
  void Interrupt() override { interrupted = true; }
  bool interrupted = false;
};

net::awaitable<void> Scenario(std::shared_ptr<Server::Locks> locks) {
  FakeBody running;
  auto first = co_await locks->Acquire("u", &running, 1s);
  EXPECT_TRUE(first.has_value());
  EXPECT_FALSE(first->StopRequested());

  // A holder that does not let go: the newcomer asks it to stop, then gives up.
  auto start = std::chrono::steady_clock::now();
  auto second = co_await locks->Acquire("u", nullptr, 100ms);
  EXPECT_FALSE(second.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_TRUE(running.interrupted);
  EXPECT_TRUE(first->StopRequested());

  // Other uploads are not held up.
  auto other = co_await locks->Acquire("v", nullptr, 10ms);
  EXPECT_TRUE(other.has_value());

  // A holder that lets go within the wait: the newcomer takes over.
  first.reset();
  auto third = co_await locks->Acquire("u", nullptr, 100ms);
  EXPECT_TRUE(third.has_value());
  EXPECT_FALSE(third->StopRequested());
}

TEST(TusLocks, SerialiseRequestsPerUploadAndLetANewcomerTakeOver) {
  net::io_context ioc;
  auto locks = std::make_shared<Server::Locks>();
  auto done = net::co_spawn(ioc, Scenario(locks), net::use_future);
  ioc.run();
  done.get();
}

}  // namespace
}  // namespace quenara::platform::tus
