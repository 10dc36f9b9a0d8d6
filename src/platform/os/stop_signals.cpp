#include "platform/os/stop_signals.hpp"

#include <atomic>
#include <chrono>
#include <csignal>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace quenara::platform::os {

namespace {

#if defined(_WIN32)
std::atomic<StopSignals*> g_current{nullptr};

// Ctrl+C and Ctrl+Break are left to the C runtime, which raises SIGINT and
// SIGBREAK for the signal set; the other events have no signal.
BOOL WINAPI ConsoleEvent(DWORD type) {
  if (type != CTRL_CLOSE_EVENT && type != CTRL_LOGOFF_EVENT && type != CTRL_SHUTDOWN_EVENT) return FALSE;
  StopSignals* s = g_current.load();
  if (s == nullptr) return FALSE;
  s->Request();
  s->WaitFinished();
  return TRUE;
}
#endif

}  // namespace

StopSignals::StopSignals(boost::asio::io_context& ioc) : signals_(ioc, SIGINT, SIGTERM) {
#if defined(SIGBREAK)
  signals_.add(SIGBREAK);
#endif
  signals_.async_wait([this](const boost::system::error_code& ec, int) {
    if (!ec) Request();
  });
#if defined(_WIN32)
  g_current.store(this);
  SetConsoleCtrlHandler(ConsoleEvent, TRUE);
#endif
}

StopSignals::~StopSignals() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(ConsoleEvent, FALSE);
  g_current.store(nullptr);
#endif
  Finished();
}

void StopSignals::Request() {
  std::call_once(requested_once_, [this] { requested_.set_value(); });
}

void StopSignals::Wait() {
  requested_.get_future().wait();
  // Keep the signals subscribed: a second interrupt while stopping must not
  // fall back to the default action, which ends the process at once.
  signals_.async_wait([](const boost::system::error_code&, int) {});
}

void StopSignals::Finished() {
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  finished_cv_.notify_all();
}

void StopSignals::WaitFinished() {
  std::unique_lock lock(mu_);
  // Windows ends the process by itself when its time is up; the bound only
  // keeps this thread from waiting forever should it not.
  finished_cv_.wait_for(lock, std::chrono::seconds(60), [this] { return finished_; });
}

}  // namespace quenara::platform::os
