#include "server/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include <boost/asio/io_context.hpp>

namespace quenara::server {
namespace {

namespace net = boost::asio;

TEST(CleanupLoop, ReportsAFailedOrThrowingRunAndGoesOn) {
  net::io_context ioc;
  platform::blocking::Pool pool(1);
  std::atomic<int> runs{0};
  auto run = [&runs]() -> Status {
    switch (++runs) {
      case 1:
        throw std::runtime_error("disk on fire");
      case 2:
        return MakeError("database is locked");
      default:
        return Status{};
    }
  };
  ::testing::internal::CaptureStderr();
  StartCleanupLoop(pool, ioc.get_executor(), std::chrono::milliseconds(5), run);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (runs < 4 && std::chrono::steady_clock::now() < deadline) ioc.run_for(std::chrono::milliseconds(10));
  ioc.stop();
  pool.Stop();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_GE(runs.load(), 4) << "the loop went on after the failures";
  EXPECT_NE(err.find("orphan cleanup error: disk on fire\n"), std::string::npos) << err;
  EXPECT_NE(err.find("orphan cleanup error: database is locked\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("loop:"), std::string::npos) << err;
}

}  // namespace
}  // namespace quenara::server
