/*
 * Takes the system's stay-awake state and gives it back, by one of two methods: a flag on the
 * calling thread or a descriptor from logind. Start returns an object only when the request
 * succeeded, and that object's Release undoes it through the same AwakeCalls, which must therefore
 * outlive it. SystemCalls carries out the requests on the real system, and SystemAwakeMethod names
 * the method that works there.
 */
#include "platform/os/keep_awake.hpp"

#include <cerrno>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#endif

namespace quenara::platform::os {

Result<std::unique_ptr<KeepAwake>> KeepAwake::Start(AwakeCalls& calls, AwakeMethod method) {
  if (method == AwakeMethod::kExecutionState) {
    if (calls.SetThreadExecutionState(kEsContinuous | kEsSystemRequired) == 0) {
      return MakeError("SetThreadExecutionState failed");
    }
    // The state lives in the thread, so there is no descriptor and -1 stands in its place.
    return std::unique_ptr<KeepAwake>(new KeepAwake(calls, method, -1));
  }
  auto fd = calls.Inhibit(InhibitRequest{"sleep", "Quenara Upload Server",
                                         "Guests are uploading photos to this PC", "block"});
  if (!fd) return std::move(fd).error();
  return std::unique_ptr<KeepAwake>(new KeepAwake(calls, method, *fd));
}

void KeepAwake::Release() {
  if (!held_) return;
  // Cleared before the calls, so the destructor after an explicit Release does nothing and the
  // descriptor is closed once. A second close could hit an unrelated file that got the same
  // number.
  held_ = false;
  if (method_ == AwakeMethod::kExecutionState) {
    calls_.SetThreadExecutionState(kEsContinuous);
  } else if (fd_ >= 0) {
    calls_.CloseDescriptor(fd_);
    fd_ = -1;
  }
}

namespace {

#if defined(_WIN32)
// Stops the build if the constants named in the header ever differ from those of the Windows
// headers.
static_assert(kEsContinuous == ES_CONTINUOUS && kEsSystemRequired == ES_SYSTEM_REQUIRED);
#endif

class SystemCalls final : public AwakeCalls {
 public:
  std::uint32_t SetThreadExecutionState(std::uint32_t flags) override {
#if defined(_WIN32)
    return ::SetThreadExecutionState(static_cast<EXECUTION_STATE>(flags));
#else
    (void)flags;
    return 0;
#endif
  }

  Result<int> Inhibit(const InhibitRequest& request) override {
#if defined(_WIN32)
    (void)request;
    return MakeError("logind is a Linux service");
#else
    return InhibitOverBus(request);
#endif
  }

  void CloseDescriptor(int fd) override {
#if !defined(_WIN32)
    ::close(fd);
#else
    (void)fd;
#endif
  }

 private:
#if !defined(_WIN32)
  // sd-bus reports failures as negative errno values: -2 becomes error 2, ENOENT.
  static std::string ErrnoText(int negative) { return SystemText(std::error_code(-negative, std::generic_category())); }

  static Result<int> InhibitOverBus(const InhibitRequest& request) {
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_system(&bus); r < 0) return MakeError("no system bus: " + ErrnoText(r));
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    // Replaced on each path below, by the reason for a failure or by the descriptor.
    Result<int> out = MakeError("logind: no answer");
    int r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "Inhibit");
    if (r >= 0) {
      r = sd_bus_message_append(call, "ssss", request.what.c_str(), request.who.c_str(), request.why.c_str(),
                                request.mode.c_str());
    }
    if (r < 0) {
      out = MakeError("logind: " + ErrnoText(r));
    } else {
      // A bus that holds the call back must not hold the start for long.
      constexpr std::uint64_t kTimeoutMicroseconds = 3'000'000;
      r = sd_bus_call(bus, call, kTimeoutMicroseconds, &error, &reply);
      int fd = -1;
      if (r < 0) {
        out = MakeError("logind: " + std::string(error.message != nullptr ? error.message : ErrnoText(r)));
      } else if ((r = sd_bus_message_read(reply, "h", &fd)) < 0) {
        out = MakeError("logind: " + ErrnoText(r));
      } else {
        // The message owns its descriptor: keep a copy of our own.
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        // The 3 above is the lowest number allowed for the copy, which keeps it clear of the
        // standard streams. Close-on-exec keeps a child program from holding the lock open.
        if (own < 0) {
          out = MakeError("logind: " + ErrnoText(-errno));
        } else {
          out = own;
        }
      }
    }
    // Every path after the bus was opened comes through here. The unref calls accept null, so a
    // call that never got a reply needs no special case, and the error's message was copied into
    // out before being freed.
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return out;
  }
#endif
};

}  // namespace

AwakeCalls& SystemAwakeCalls() {
  // Built on first use and kept until the program ends, so a KeepAwake may hold the reference.
  static SystemCalls calls;
  return calls;
}

AwakeMethod SystemAwakeMethod() {
#if defined(_WIN32)
  return AwakeMethod::kExecutionState;
#else
  return AwakeMethod::kLogindInhibitor;
#endif
}

}  // namespace quenara::platform::os
