#include "upload/batches.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quenara::upload {
namespace {

using platform::tus::Event;

Event Named(std::string id) {
  Event e;
  e.id = std::move(id);
  return e;
}

// Two batches at a time, each held until the test lets it go: what waits
// goes into the next batch, an id in a running batch waits for its end, and
// the sender never waits.
TEST(EventBatchesTest, WaitingEventsGoTogetherAndAnIdRunsInOneBatchAtATime) {
  net::io_context io;
  std::vector<std::vector<std::string>> seen;
  std::vector<std::shared_ptr<net::steady_timer>> held;
  EventBatches batches(
      io.get_executor(), EventBatches::Limits{2, 256, 1024, true},
      [&](std::vector<Event> batch) -> net::awaitable<void> {
        std::vector<std::string> ids;
        for (const auto& e : batch) ids.push_back(e.id);
        seen.push_back(ids);
        auto gate = std::make_shared<net::steady_timer>(io, net::steady_timer::time_point::max());
        held.push_back(gate);
        co_await gate->async_wait(net::as_tuple(net::use_awaitable));
      },
      "test batch");
  EventChannel channel(io, 0);
  net::co_spawn(io, batches.Feed(channel), net::detached);
  int sent = 0;
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        for (const char* id : {"a", "b", "a", "c", "d"}) {
          co_await channel.async_send(boost::system::error_code{}, Named(id), net::use_awaitable);
          ++sent;
        }
      },
      net::detached);
  io.poll();
  EXPECT_EQ(sent, 5) << "the sender waited for a batch";
  using Seen = std::vector<std::vector<std::string>>;
  EXPECT_EQ(seen, (Seen{{"a"}, {"b"}}));

  held[1]->cancel();  // b's batch ends: the next takes what waits but a, which still runs
  io.poll();
  EXPECT_EQ(seen, (Seen{{"a"}, {"b"}, {"c", "d"}}));

  held[0]->cancel();  // a's batch ends: the second a runs now
  io.poll();
  EXPECT_EQ(seen, (Seen{{"a"}, {"b"}, {"c", "d"}, {"a"}}));

  for (auto& gate : held) gate->cancel();
  channel.close();
  io.poll();
}

}  // namespace
}  // namespace quenara::upload
