#pragma once

#include <condition_variable>
#include <future>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

namespace quenara::platform::os {

// The requests to stop the program: interrupt and terminate everywhere; on
// Windows also Ctrl+Break, the console window being closed, the user logging
// off and the system shutting down. Subscribes on construction, so that a
// request that arrives before Wait() is not lost.
//
// Windows ends a process as soon as its handler for a closed console, a
// log-off or a shutdown returns (and at the latest after its own timeout, a
// few seconds for a closed window), so that handler holds the process until
// Finished() is called: the graceful stop gets as much of that time as
// Windows allows.
class StopSignals {
 public:
  explicit StopSignals(boost::asio::io_context& ioc);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Blocks the calling thread until the first request; later requests change
  // nothing.
  void Wait();

  // The program has finished its shutdown.
  void Finished();

  // For the Windows console handler, which runs on a thread of the system's:
  // a request that is not a signal, and the wait for Finished().
  void Request();
  void WaitFinished();

 private:
  boost::asio::signal_set signals_;
  std::once_flag requested_once_;
  std::promise<void> requested_;
  std::mutex mu_;
  std::condition_variable finished_cv_;
  bool finished_ = false;
};

}  // namespace quenara::platform::os
