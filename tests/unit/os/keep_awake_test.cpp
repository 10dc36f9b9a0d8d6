/*
 * Keeping the machine awake from Start until Release or the end of the handle, by either of two
 * methods: the thread execution state of Windows or a sleep inhibitor of logind. The fake records
 * each call in order, and the tests compare these records before and after the handle goes away.
 * It is declared outside the handle's block because the handle still calls into it while being
 * destroyed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/os/keep_awake.hpp"

namespace quenara::platform::os {
namespace {

// Records every call; each answer is set by the test.
class FakeAwakeCalls final : public AwakeCalls {
 public:
  std::uint32_t SetThreadExecutionState(std::uint32_t flags) override {
    states.push_back(flags);
    return state_answer;
  }
  Result<int> Inhibit(const InhibitRequest& request) override {
    requests.push_back(request);
    if (inhibit_error) return MakeError(*inhibit_error);
    return inhibit_fd;
  }
  void CloseDescriptor(int fd) override { closed.push_back(fd); }

  // Any value but 0 means success, as the Windows call returns the previous state and 0 on
  // failure.
  std::uint32_t state_answer = kEsContinuous;
  // When set, Inhibit fails with this text and hands out no descriptor.
  std::optional<std::string> inhibit_error;
  int inhibit_fd = 17;
  std::vector<std::uint32_t> states;
  std::vector<InhibitRequest> requests;
  std::vector<int> closed;
};

TEST(KeepAwake, ExecutionStateFromStartUntilRelease) {
  FakeAwakeCalls calls;
  {
    auto awake = KeepAwake::Start(calls, AwakeMethod::kExecutionState);
    ASSERT_TRUE(awake.ok());
    // The system is kept awake, not the display: the slideshow's browser
    // asks for the screen itself.
    EXPECT_EQ(calls.states, (std::vector<std::uint32_t>{kEsContinuous | kEsSystemRequired}));
    (*awake)->Release();
    (*awake)->Release();
    // kEsContinuous alone clears the earlier request. It appears once although Release ran twice,
    // so the second call must do nothing.
    EXPECT_EQ(calls.states, (std::vector<std::uint32_t>{kEsContinuous | kEsSystemRequired, kEsContinuous}));
  }
  // Once released, going away changes nothing more.
  EXPECT_EQ(calls.states.size(), 2U);
  EXPECT_TRUE(calls.requests.empty());
  EXPECT_TRUE(calls.closed.empty());
}

TEST(KeepAwake, ExecutionStateRefusedIsTheReason) {
  FakeAwakeCalls calls;
  calls.state_answer = 0;
  auto awake = KeepAwake::Start(calls, AwakeMethod::kExecutionState);
  ASSERT_FALSE(awake.ok());
  EXPECT_EQ(awake.error().message, "SetThreadExecutionState failed");
}

// An inhibitor has no call to end it: logind drops the lock when the descriptor is closed, so that
// must happen exactly once.
TEST(KeepAwake, LogindSleepInhibitorHeldByItsDescriptorUntilTheEnd) {
  FakeAwakeCalls calls;
  {
    auto awake = KeepAwake::Start(calls, AwakeMethod::kLogindInhibitor);
    ASSERT_TRUE(awake.ok());
    ASSERT_EQ(calls.requests.size(), 1U);
    EXPECT_EQ(calls.requests[0].what, "sleep");
    EXPECT_EQ(calls.requests[0].mode, "block");
    EXPECT_FALSE(calls.requests[0].who.empty());
    EXPECT_FALSE(calls.requests[0].why.empty());
    EXPECT_TRUE(calls.closed.empty()) << "the lock holds while the descriptor is open";
  }
  // Going away without a Release still lets the machine sleep again.
  EXPECT_EQ(calls.closed, (std::vector<int>{17}));
  EXPECT_TRUE(calls.states.empty());
}

TEST(KeepAwake, NoLogindIsTheReasonAndNothingIsHeld) {
  FakeAwakeCalls calls;
  calls.inhibit_error = "no system bus: no such file or directory";
  auto awake = KeepAwake::Start(calls, AwakeMethod::kLogindInhibitor);
  ASSERT_FALSE(awake.ok());
  EXPECT_EQ(awake.error().message, "no system bus: no such file or directory");
  // No descriptor was received, so closing one here could hit an unrelated file.
  EXPECT_TRUE(calls.closed.empty());
}

}  // namespace
}  // namespace quenara::platform::os
