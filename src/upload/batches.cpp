/*
 * Queues incoming events and runs them in batches as coroutines on the executor. Feed appends each
 * event and calls dispatch, which fills the free slots; the handler of an ended batch frees its
 * slot and calls dispatch again, so the queue drains even when no new event arrives. The handlers
 * keep a plain pointer to the object, which must outlive its running batches.
 */
#include "upload/batches.hpp"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/base/spawned.hpp"

namespace quenara::upload {

using platform::tus::Event;

EventBatches::EventBatches(net::any_io_executor ex, Limits limits, Run run, std::string what)
    : ex_(ex), limits_(limits), run_(std::move(run)), what_(std::move(what)), room_(ex, 1) {}

net::awaitable<void> EventBatches::Feed(EventChannel& from) {
  while (true) {
    auto [ec, event] = co_await from.async_receive(net::as_tuple(net::use_awaitable));
    if (ec) co_return;
    {
      std::lock_guard lock(mu_);
      waiting_.push_back(std::move(event));
    }
    dispatch();
    // The count is checked again after each signal, since one may be left over from an earlier
    // dispatch.
    while (true) {
      {
        std::lock_guard lock(mu_);
        if (waiting_.size() < limits_.max_waiting) break;
      }
      auto [room_ec] = co_await room_.async_receive(net::as_tuple(net::use_awaitable));
      if (room_ec) co_return;
    }
  }
}

void EventBatches::dispatch() {
  std::vector<std::vector<Event>> batches;
  {
    std::lock_guard lock(mu_);
    while (running_ < limits_.parallel && !waiting_.empty()) {
      std::vector<Event> batch;
      std::vector<Event> later;
      for (auto& e : waiting_) {
        const bool fits = batch.size() < limits_.max_batch;
        // The size test comes first, so an id is marked as running only if its event joins the
        // batch. With once_per_id, waiting events a, b, a give the batch a, b and leave the second
        // a.
        if (fits && (!limits_.once_per_id || running_ids_.insert(e.id).second)) batch.push_back(std::move(e));
        else later.push_back(std::move(e));
      }
      waiting_ = std::move(later);
      if (batch.empty()) break;  // every waiting id is in a running batch
      batches.push_back(std::move(batch));
      ++running_;
    }
  }
  if (batches.empty()) return;
  // Does not block; if a signal is already stored, that one is enough to wake Feed.
  room_.try_send(boost::system::error_code{});
  for (auto& batch : batches) {
    std::vector<std::string> ids;
    if (limits_.once_per_id) {
      for (const auto& e : batch) ids.push_back(e.id);
    }
    net::co_spawn(ex_, run_(std::move(batch)),
                  [this, ids = std::move(ids), report = ReportException(what_)](std::exception_ptr error) {
                    report(error);
                    {
                      std::lock_guard lock(mu_);
                      --running_;
                      for (const auto& id : ids) running_ids_.erase(id);
                    }
                    dispatch();
                  });
  }
}

}  // namespace quenara::upload
