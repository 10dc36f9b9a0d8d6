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

namespace quenara::platform::blocking {

namespace net = boost::asio;

class Pool {
 public:
  explicit Pool(std::size_t threads) : pool_(threads) {}
  ~Pool() { Stop(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  net::thread_pool& executor_context() { return pool_; }
  // Waits for queued work to finish and ends the threads.
  void Stop() {
    pool_.stop();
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

}  // namespace quenara::platform::blocking
