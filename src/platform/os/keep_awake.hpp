#pragma once

// Keeps the machine from going to sleep while the server runs. Windows:
// SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) until the
// stop, then ES_CONTINUOUS alone (the display may still turn off). Linux: a
// logind "sleep" inhibitor in "block" mode, held through the descriptor that
// logind returns for as long as it stays open. The system calls sit behind
// AwakeCalls, so that tests watch them.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/result.hpp"

namespace quenara::platform::os {

// SetThreadExecutionState's flags (winbase.h), named here so that both
// systems' code and tests can use them.
inline constexpr std::uint32_t kEsContinuous = 0x80000000U;
inline constexpr std::uint32_t kEsSystemRequired = 0x00000001U;

struct InhibitRequest {
  std::string what;  // "sleep"
  std::string who;   // the program's name
  std::string why;   // shown by the desktop when something wants to sleep
  std::string mode;  // "block"
};

class AwakeCalls {
 public:
  virtual ~AwakeCalls() = default;
  // Windows' SetThreadExecutionState: the state before, 0 on failure.
  virtual std::uint32_t SetThreadExecutionState(std::uint32_t flags) = 0;
  // org.freedesktop.login1.Manager.Inhibit on the system bus: a descriptor
  // the caller owns; the lock holds until it is closed. The error says why
  // logind could not be asked ("no system bus: ...", "logind: ...").
  virtual Result<int> Inhibit(const InhibitRequest& request) = 0;
  virtual void CloseDescriptor(int fd) = 0;
};

// The real calls of this system (those of the other system fail).
AwakeCalls& SystemAwakeCalls();

enum class AwakeMethod { kExecutionState, kLogindInhibitor };

// kExecutionState on Windows, kLogindInhibitor elsewhere.
AwakeMethod SystemAwakeMethod();

class KeepAwake {
 public:
  // Asks the system to stay awake. The error is the reason it could not
  // ("SetThreadExecutionState failed", "no system bus: ...").
  // REQUIRES (Windows): called on a thread that lives until Release, since
  // the execution state belongs to the thread that set it.
  static Result<std::unique_ptr<KeepAwake>> Start(AwakeCalls& calls, AwakeMethod method);

  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;
  ~KeepAwake() { Release(); }

  // Lets the system sleep again; once, later calls do nothing.
  // REQUIRES (Windows): on the thread that called Start.
  void Release();

 private:
  KeepAwake(AwakeCalls& calls, AwakeMethod method, int fd) : calls_(calls), method_(method), fd_(fd) {}

  AwakeCalls& calls_;
  AwakeMethod method_;
  int fd_ = -1;
  bool held_ = true;
};

}  // namespace quenara::platform::os
