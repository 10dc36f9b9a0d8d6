#pragma once

// Events taken from a channel at once and handed on in batches, a few
// batches at a time. The events that arrive while every batch is busy wait
// and go together into the next, so that a crowd shares its trips to the
// pool and the disk while a lone event never waits for company. Beyond a
// bound on the waiting events, the senders wait too.

#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "platform/tus/server.hpp"

namespace quenara::upload {

namespace net = boost::asio;

using EventChannel = net::experimental::concurrent_channel<void(boost::system::error_code, platform::tus::Event)>;

class EventBatches {
 public:
  using Run = std::function<net::awaitable<void>(std::vector<platform::tus::Event>)>;

  struct Limits {
    std::size_t parallel = 1;      // batches running at once
    std::size_t max_batch = 256;   // events in one batch
    std::size_t max_waiting = 1024;
    bool once_per_id = false;      // an id is in one running batch at most: a second
                                   // event of it waits until that batch has ended
  };

  // `what` names the batches in the report of one that throws.
  EventBatches(net::any_io_executor ex, Limits limits, Run run, std::string what);

  // Takes events from `from` until it closes.
  net::awaitable<void> Feed(EventChannel& from);

 private:
  // Starts a batch for each free slot.
  void dispatch();

  net::any_io_executor ex_;
  const Limits limits_;
  const Run run_;
  const std::string what_;
  std::mutex mu_;
  std::vector<platform::tus::Event> waiting_;  // GUARDED_BY(mu_)
  std::size_t running_ = 0;                    // GUARDED_BY(mu_)
  std::set<std::string> running_ids_;          // GUARDED_BY(mu_), with once_per_id
  // Signalled when waiting events were taken into a batch.
  net::experimental::concurrent_channel<void(boost::system::error_code)> room_;
};

}  // namespace quenara::upload
