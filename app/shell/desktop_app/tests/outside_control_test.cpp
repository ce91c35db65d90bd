#include "shell/desktop_app/outside_control.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/clock.h"
#include "core/log_capture.h"
#include "transcription_coordinator/transcription_coordinator.h"

namespace quorvel::shell::desktop_app {
namespace {

using transcription_coordinator::CoordinatorInput;
using transcription_coordinator::CoordinatorMsg;
using transcription_coordinator::TranscriptionCoordinator;

// A coordinator whose channel the test reads.
struct ChannelCoordinator {
  ChannelCoordinator() {
    auto [sender, receiver] = core::unbounded_channel<CoordinatorMsg>();
    app.manage(std::make_shared<TranscriptionCoordinator>(std::move(sender)));
    inputs.emplace(std::move(receiver));
  }
  std::optional<CoordinatorInput> next() {
    core::SystemClock clock;
    auto received = inputs->recv_timeout(clock, std::chrono::seconds(10));
    if (!received.value) return std::nullopt;
    return std::get<CoordinatorInput>(*received.value);
  }
  bool nothing_queued() { return !inputs->try_recv(); }

  core::AppHandle app = core::AppHandle::create();
  std::optional<core::Receiver<CoordinatorMsg>> inputs;
};

TEST(OutsideControl, ToggleLaunchesSendOneForcedTogglePressByPriority) {
  struct Case {
    std::vector<std::string> arguments;
    std::string binding;
  };
  const std::vector<Case> cases{
      {{"quorvel", "--toggle-transcription"}, "transcribe"},
      {{"quorvel", "--toggle-post-process"}, "transcribe_with_post_process"},
      {{"quorvel", "--cancel", "--toggle-transcription"}, "transcribe"},
      {{"quorvel", "--toggle-post-process", "--toggle-transcription"}, "transcribe"},
  };
  for (const auto& c : cases) {
    ChannelCoordinator coordinator;
    handle_second_instance(coordinator.app, c.arguments);
    const auto input = coordinator.next();
    ASSERT_TRUE(input) << c.binding;
    EXPECT_EQ(input->binding_id, c.binding);
    EXPECT_EQ(input->source, "CLI");
    EXPECT_TRUE(input->is_pressed);
    EXPECT_TRUE(input->forced);
    EXPECT_EQ(input->activation, settings::ShortcutActivation::Toggle);
    EXPECT_EQ(input->hold_threshold, std::chrono::nanoseconds(0));
    EXPECT_TRUE(coordinator.nothing_queued());
  }
}

TEST(OutsideControl, WithoutACoordinatorAToggleIsDroppedWithAWarning) {
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  const core::AppHandle app = core::AppHandle::create();
  handle_second_instance(app, std::vector<std::string>{"quorvel", "--toggle-transcription"});
  EXPECT_EQ(capture->messages(core::log::Level::Warn), std::vector<std::string>{"TranscriptionCoordinator not initialized"});
}

TEST(OutsideControl, SignalsToggleTheirBindingsAndNoLongerEndTheProcess) {
  ChannelCoordinator coordinator;
  auto started = start_signal_listener(coordinator.app);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<signals::UserSignalListener>>(started))
      << std::get<std::string>(started);
  for (const auto& [signal, binding] : {std::pair{SIGUSR2, "transcribe"}, std::pair{SIGUSR1, "transcribe_with_post_process"}}) {
    ASSERT_EQ(::raise(signal), 0);
    const auto input = coordinator.next();
    ASSERT_TRUE(input) << binding;
    EXPECT_EQ(input->binding_id, binding);
    EXPECT_EQ(input->source, signals::signal_name(signal));
    EXPECT_TRUE(input->forced);
  }
}

}  // namespace
}  // namespace quorvel::shell::desktop_app
