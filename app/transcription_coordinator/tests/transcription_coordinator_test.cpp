// The coordinator thread: its deadline receive on the application's clock, failures inside a
// message, a closed channel and its end.

#include "transcription_coordinator/transcription_coordinator.h"

#include <gtest/gtest.h>

#include "core/app_handle.h"
#include "core/clock.h"
#include "core/log_capture.h"
#include "recording_actions.h"

namespace quorvel::transcription_coordinator {
namespace {

using namespace std::chrono_literals;
using settings::ShortcutActivation;
using testing::ActionCall;
using testing::ActionRecorder;
namespace qlog = core::log;

class CoordinatorThread : public ::testing::Test {
 protected:
  std::shared_ptr<TranscriptionCoordinator> start() {
    return TranscriptionCoordinator::start(
        app_, {.actions = testing::recorded_action_map(recorder_), .is_recording = [this] { return recorder_->recording(); }});
  }

  std::shared_ptr<qlog::CapturingSink> log_ = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached_{log_};
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  std::shared_ptr<ActionRecorder> recorder_ = std::make_shared<ActionRecorder>(clock_);
  core::AppHandle app_ = core::AppHandle::create({.clock = clock_});
};

TEST_F(CoordinatorThread, PushToTalkReleaseStopsWhenTheSettleTimePassesOnTheClock) {
  auto coordinator = start();
  coordinator->send_input("transcribe", "Alt", true, ShortcutActivation::PushToTalk, 300ms, false);
  recorder_->wait_for_calls(1);
  clock_->advance(200ms);
  coordinator->send_input("transcribe", "Alt", false, ShortcutActivation::PushToTalk, 300ms, false);
  // The thread now waits for a message with the settle deadline on the manual clock.
  clock_->wait_for_waiters(1);
  clock_->advance(49ms);
  EXPECT_EQ(recorder_->calls().size(), 1u);
  clock_->advance(1ms);
  recorder_->wait_for_calls(2);
  EXPECT_EQ(recorder_->calls()[1], (ActionCall{250ms, "stop", "transcribe", "Alt"}));
}

TEST_F(CoordinatorThread, KeepsServingAfterAFailureInsideAMessage) {
  recorder_->refused_starts = {0};
  recorder_->throwing_calls = {0};
  auto coordinator = start();
  coordinator->send_input("transcribe", "CLI", true, ShortcutActivation::Toggle, 0ns, true);
  coordinator->send_input("transcribe", "CLI", true, ShortcutActivation::Toggle, 0ns, true);
  recorder_->wait_for_calls(2);
  EXPECT_EQ(recorder_->calls()[1].kind, "start");
}

TEST_F(CoordinatorThread, EndsWhenReleased) {
  auto coordinator = start();
  coordinator->send(PipelineDrained{});
  coordinator.reset();  // joins the thread
  EXPECT_TRUE(log_->contains(qlog::Level::Debug, "Transcription coordinator exited"));
}

TEST(CoordinatorChannel, SendsToAGoneThreadAreDroppedWithAWarning) {
  auto log = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached(log);
  auto [sender, receiver] = core::unbounded_channel<CoordinatorMsg>();
  { auto gone = std::move(receiver); }
  TranscriptionCoordinator coordinator(std::move(sender));

  coordinator.send_input("transcribe", "window", true, ShortcutActivation::Toggle, 0ns, true);
  coordinator.send(CoordinatorCancelled{false});

  EXPECT_EQ(log->messages(qlog::Level::Warn),
            (std::vector<std::string>{"Transcription coordinator channel closed",
                                      "Transcription coordinator channel closed"}));
}

}  // namespace
}  // namespace quorvel::transcription_coordinator
