#pragma once

// Blocking work (SQLite statements, bcrypt, renames and copies, directory
// scans) runs on a pool of its own, never on an I/O thread: the awaiting
// coroutine is suspended and resumes on its own executor with the result.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/base/result.hpp"
#include "platform/base/spawned.hpp"

namespace quenara::platform::blocking {

namespace net = boost::asio;

class Pool {
 public:
  explicit Pool(std::size_t threads) : pool_(threads) {}
  ~Pool() { Stop(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  net::thread_pool& executor_context() { return pool_; }
  // Waits until the work running or queued, and any work that it queues in
  // turn, has finished, then ends the threads; work posted later is not run.
  // Safe to call more than once. From one of the pool's own threads, which
  // cannot wait for itself, it only stops the pool, leaving queued work.
  void Stop() {
    if (pool_.get_executor().running_in_this_thread()) {
      pool_.stop();
      return;
    }
    // The pool runs until nothing is left to do (stop() would drop the
    // queue).
    pool_.join();
  }

 private:
  net::thread_pool pool_;
};

namespace detail {

// Holds either the value or nothing (for void results).
template <class T>
struct Slot {
  std::optional<T> value;
  template <class F>
  void Fill(F& f) {
    value.emplace(f());
  }
  T Take() { return std::move(*value); }
};

template <>
struct Slot<void> {
  template <class F>
  void Fill(F& f) {
    f();
  }
  void Take() {}
};

}  // namespace detail

// Runs `f` on the pool and returns its result to the awaiting coroutine. An
// exception thrown by `f` is rethrown in the coroutine.
template <class F>
net::awaitable<std::invoke_result_t<F>> Run(Pool& pool, F f) {
  using T = std::invoke_result_t<F>;
  auto slot = std::make_shared<detail::Slot<T>>();
  auto initiate = [&pool, slot](auto handler, F fn) {
    auto work = [handler = std::move(handler), fn = std::move(fn), slot]() mutable {
      std::exception_ptr error;
      try {
        slot->Fill(fn);
      } catch (...) {
        error = std::current_exception();
      }
      auto ex = net::get_associated_executor(handler);
      net::post(ex, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
    };
    net::post(pool.executor_context(), std::move(work));
  };
  co_await net::async_initiate<decltype(net::use_awaitable), void(std::exception_ptr)>(initiate, net::use_awaitable,
                                                                                        std::move(f));
  co_return slot->Take();
}

// Run for work that returns a Status: an exception it throws becomes its
// error, so a loop that runs one job after another never ends on one job's
// fault.
template <class F>
net::awaitable<Status> RunCatching(Pool& pool, F f) {
  try {
    co_return co_await Run(pool, std::move(f));
  } catch (...) {
    co_return MakeError(ExceptionText(std::current_exception()));
  }
}

}  // namespace quenara::platform::blocking
