// Timelines of inputs through the coordinator's state, with the actions each one dispatches.

#include "transcription_coordinator/coordinator_machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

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

constexpr ShortcutActivation kToggle = ShortcutActivation::Toggle;
constexpr ShortcutActivation kPushToTalk = ShortcutActivation::PushToTalk;
constexpr ShortcutActivation kHoldOrToggle = ShortcutActivation::HoldOrToggle;

struct Step {
  std::chrono::nanoseconds at;
  CoordinatorMsg message;
};

Step press(std::chrono::nanoseconds at, ShortcutActivation activation, std::string binding = "transcribe") {
  return {at, CoordinatorInput{std::move(binding), "Ctrl+Space", 300ms, true, false, activation}};
}
Step release(std::chrono::nanoseconds at, ShortcutActivation activation, std::string binding = "transcribe") {
  return {at, CoordinatorInput{std::move(binding), "Ctrl+Space", 300ms, false, false, activation}};
}
Step forced_press(std::chrono::nanoseconds at, std::string source = "SIGUSR2") {
  return {at, CoordinatorInput{"transcribe", std::move(source), 0ns, true, true, kToggle}};
}
Step cancelled(std::chrono::nanoseconds at) { return {at, CoordinatorCancelled{true}}; }
Step drained(std::chrono::nanoseconds at) { return {at, PipelineDrained{}}; }

ActionCall start_at(std::chrono::nanoseconds at, std::string binding = "transcribe", std::string source = "Ctrl+Space") {
  return {at, "start", std::move(binding), std::move(source)};
}
ActionCall stop_at(std::chrono::nanoseconds at, std::string binding = "transcribe", std::string source = "Ctrl+Space") {
  return {at, "stop", std::move(binding), std::move(source)};
}

struct Timeline {
  std::string name;
  std::vector<Step> steps;
  std::vector<ActionCall> calls;
  CoordinatorStage final_stage;
  std::vector<std::string> debug_logs = {};  // each must appear
  std::set<std::size_t> refused_starts = {};
};

void PrintTo(const Timeline& timeline, std::ostream* out) { *out << timeline.name; }

class CoordinatorTimeline : public ::testing::TestWithParam<Timeline> {
 protected:
  // Feeds the steps as the coordinator thread would see them: a deadline that falls before the
  // next message passes first, at its own time.
  void play(const std::vector<Step>& steps) {
    const auto origin = recorder_->origin();
    auto move_to = [&](core::Clock::time_point t) {
      if (t > clock_->now()) clock_->advance(t - clock_->now());
    };
    auto pass_deadlines_until = [&](core::Clock::time_point t) {
      while (const auto deadline = machine_.next_deadline()) {
        if (*deadline > t) break;
        move_to(*deadline);
        machine_.deadline_passed(*deadline);
      }
    };
    for (const Step& step : steps) {
      pass_deadlines_until(origin + step.at);
      move_to(origin + step.at);
      machine_.handle(step.message, clock_->now());
    }
    pass_deadlines_until(core::Clock::time_point::max());
  }

  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  std::shared_ptr<ActionRecorder> recorder_ = std::make_shared<ActionRecorder>(clock_);
  core::AppHandle app_ = core::AppHandle::create({.clock = clock_});
  ActionDispatch dispatch_{app_, testing::recorded_action_map(recorder_), [this] { return recorder_->recording(); }};
  CoordinatorMachine machine_{dispatch_};
  std::shared_ptr<qlog::CapturingSink> log_ = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached_{log_};
};

TEST_P(CoordinatorTimeline, DispatchesTheExpectedActions) {
  const Timeline& timeline = GetParam();
  recorder_->refused_starts = timeline.refused_starts;
  play(timeline.steps);
  EXPECT_EQ(recorder_->calls(), timeline.calls);
  EXPECT_EQ(machine_.stage(), timeline.final_stage);
  for (const std::string& line : timeline.debug_logs) {
    EXPECT_TRUE(log_->contains(qlog::Level::Debug, line)) << "missing debug log: " << line;
  }
}

// A start that takes longer than the hold threshold delays the handling of the key's release;
// the release is timed by when the key went up, so a tap stays a tap.
TEST_F(CoordinatorTimeline, AReleaseHandledAfterASlowStartIsTimedByWhenTheKeyWentUp) {
  Step late = release(400ms, kHoldOrToggle);
  std::get<CoordinatorInput>(late.message).at = recorder_->origin() + 100ms;
  play({press(0ms, kHoldOrToggle), late});
  EXPECT_EQ(recorder_->calls(), (std::vector<ActionCall>{start_at(0ms)}));
  EXPECT_EQ(machine_.stage(), CoordinatorStage::Recording);
  EXPECT_TRUE(
      log_->contains(qlog::Level::Debug, "Tap (100ms) for 'transcribe': recording locked on until the next press"));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CoordinatorTimeline,
    ::testing::Values(
        Timeline{"HoldOrToggleTapLocksUntilTheNextPress",
                 {press(0ms, kHoldOrToggle), release(120ms, kHoldOrToggle), press(1000ms, kHoldOrToggle),
                  release(1100ms, kHoldOrToggle)},
                 {start_at(0ms), stop_at(1000ms)},
                 CoordinatorStage::Processing,
                 {"Tap (120ms) for 'transcribe': recording locked on until the next press",
                  "Ignoring input for 'transcribe': pipeline busy"}},
        Timeline{"HoldOrToggleTapDurationInFractionalMilliseconds",
                 {press(0ms, kHoldOrToggle), release(182400us, kHoldOrToggle)},
                 {start_at(0ms)},
                 CoordinatorStage::Recording,
                 {"Tap (182.4ms) for 'transcribe': recording locked on until the next press"}},
        Timeline{"HoldOrToggleLongHoldStopsAfterTheSettleTime",
                 {press(0ms, kHoldOrToggle), release(500ms, kHoldOrToggle)},
                 {start_at(0ms), stop_at(550ms)},
                 CoordinatorStage::Processing},
        Timeline{"PushToTalkBounceKeepsRecordingAndTheLaterReleaseStops",
                 {press(0ms, kPushToTalk), release(100ms, kPushToTalk), press(130ms, kPushToTalk),
                  release(400ms, kPushToTalk)},
                 {start_at(0ms), stop_at(450ms)},
                 CoordinatorStage::Processing},
        Timeline{"PushToTalkShortPressStillStops",
                 {press(0ms, kPushToTalk), release(10ms, kPushToTalk)},
                 {start_at(0ms), stop_at(60ms)},
                 CoordinatorStage::Processing},
        Timeline{"HeldKeyRepeatIsIgnored",
                 {press(0ms, kHoldOrToggle), press(100ms, kHoldOrToggle)},
                 {start_at(0ms)},
                 CoordinatorStage::Recording,
                 {"Ignoring press for 'transcribe': key is held"}},
        Timeline{"TogglePressesTwentyMillisecondsApartAreDebounced",
                 {press(0ms, kToggle), press(20ms, kToggle)},
                 {start_at(0ms)},
                 CoordinatorStage::Recording,
                 {"Debounced press for 'transcribe'"}},
        Timeline{"TogglePressesFortyMillisecondsApartStop",
                 {press(0ms, kToggle), press(40ms, kToggle)},
                 {start_at(0ms), stop_at(40ms)},
                 CoordinatorStage::Processing},
        Timeline{"ForcedPressIsNeverDebounced",
                 {press(0ms, kToggle), forced_press(10ms)},
                 {start_at(0ms), stop_at(10ms, "transcribe", "SIGUSR2")},
                 CoordinatorStage::Processing},
        Timeline{"AnotherBindingIsIgnoredWhileOneRecords",
                 {press(0ms, kToggle), press(100ms, kToggle, "transcribe_with_post_process")},
                 {start_at(0ms)},
                 CoordinatorStage::Recording,
                 {"Ignoring press for 'transcribe_with_post_process': another binding is recording"}},
        Timeline{"PressWhileBusyStartsAtTheDrain",
                 {press(0ms, kToggle), press(100ms, kToggle), press(200ms, kToggle), drained(400ms),
                  press(500ms, kToggle)},
                 {start_at(0ms), stop_at(100ms), start_at(400ms), stop_at(500ms)},
                 CoordinatorStage::Processing,
                 {"Remembering press for 'transcribe': pipeline busy",
                  "Pipeline drained; starting remembered press for 'transcribe'"}},
        Timeline{"SecondPressWhileBusyForgetsTheFirst",
                 {press(0ms, kToggle), press(100ms, kToggle), press(200ms, kToggle), press(300ms, kToggle),
                  drained(400ms)},
                 {start_at(0ms), stop_at(100ms)},
                 CoordinatorStage::Idle,
                 {"Forgetting remembered press for 'transcribe'"}},
        Timeline{"OtherBindingWhileAPressIsRemembered",
                 {press(0ms, kToggle), press(100ms, kToggle), press(200ms, kToggle),
                  press(300ms, kToggle, "transcribe_with_post_process"), drained(400ms)},
                 {start_at(0ms), stop_at(100ms), start_at(400ms)},
                 CoordinatorStage::Recording,
                 {"Ignoring input for 'transcribe_with_post_process': 'transcribe' is already pending"}},
        Timeline{"HoldTapWhileBusyStartsLockedAtTheDrain",
                 {press(0ms, kToggle), press(100ms, kToggle), press(200ms, kHoldOrToggle),
                  release(300ms, kHoldOrToggle), drained(500ms), press(800ms, kHoldOrToggle)},
                 {start_at(0ms), stop_at(100ms), start_at(500ms), stop_at(800ms)},
                 CoordinatorStage::Processing,
                 {"Tap (100ms) for 'transcribe' while busy: will start locked on when the pipeline drains"}},
        Timeline{"LongHoldWhileBusyIsForgotten",
                 {press(0ms, kToggle), press(100ms, kToggle), press(200ms, kHoldOrToggle),
                  release(700ms, kHoldOrToggle), drained(900ms)},
                 {start_at(0ms), stop_at(100ms)},
                 CoordinatorStage::Idle,
                 {"Forgetting remembered press for 'transcribe': released after a 500ms hold while busy"}},
        Timeline{"RememberedHoldPressReleasedAfterTheDrainIsMeasuredFromThePress",
                 {press(0ms, kToggle), press(100ms, kToggle), press(200ms, kHoldOrToggle), drained(300ms),
                  release(350ms, kHoldOrToggle)},
                 {start_at(0ms), stop_at(100ms), start_at(300ms)},
                 CoordinatorStage::Recording,
                 {"Tap (150ms) for 'transcribe': recording locked on until the next press"}},
        Timeline{"RefusedStartStaysIdleSoTheNextPressStartsAgain",
                 {press(0ms, kToggle), press(100ms, kToggle)},
                 {start_at(0ms), start_at(100ms)},
                 CoordinatorStage::Recording,
                 {"Start for 'transcribe' did not begin recording; staying idle"},
                 {0}},
        Timeline{"CancelWhileRecordingReturnsToIdle",
                 {press(0ms, kToggle), cancelled(50ms), press(100ms, kToggle)},
                 {start_at(0ms), start_at(100ms)},
                 CoordinatorStage::Recording},
        Timeline{"CancelWhileBusyWaitsForTheDrainAndForgetsTheRememberedPress",
                 {press(0ms, kToggle), press(100ms, kToggle), press(200ms, kToggle), cancelled(300ms),
                  drained(400ms)},
                 {start_at(0ms), stop_at(100ms)},
                 CoordinatorStage::Idle},
        Timeline{"CancelledPipelineThatNeverDrainsIsGivenUp",
                 {press(0ms, kToggle), press(100ms, kToggle), cancelled(200ms), press(9000ms, kToggle),
                  press(10300ms, kToggle)},
                 {start_at(0ms), stop_at(100ms), start_at(10300ms)},
                 CoordinatorStage::Recording},
        Timeline{"ReleaseWhileIdleIsIgnored",
                 {release(0ms, kPushToTalk), release(10ms, kToggle)},
                 {},
                 CoordinatorStage::Idle}),
    [](const ::testing::TestParamInfo<Timeline>& info) { return info.param.name; });

TEST(CoordinatorActions, BindingWithoutActionWarnsAndStaysIdle) {
  auto log = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached(log);
  auto clock = std::make_shared<core::ManualClock>();
  auto recorder = std::make_shared<ActionRecorder>(clock);
  auto app = core::AppHandle::create({.clock = clock});
  ActionDispatch dispatch(app, testing::recorded_action_map(recorder), [&] { return recorder->recording(); });
  CoordinatorMachine machine(dispatch);

  machine.handle(CoordinatorInput{"dictate", "F5", 0ns, true, true, kToggle}, clock->now());

  EXPECT_EQ(machine.stage(), CoordinatorStage::Idle);
  EXPECT_TRUE(recorder->calls().empty());
  EXPECT_TRUE(log->contains(qlog::Level::Warn, "No action in ACTION_MAP for 'dictate'"));
  EXPECT_TRUE(log->contains(qlog::Level::Debug, "Start for 'dictate' did not begin recording; staying idle"));
}

TEST(CoordinatorActions, FailingActionsLeaveTheCoordinatorUsable) {
  auto log = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached(log);
  auto clock = std::make_shared<core::ManualClock>();
  auto recorder = std::make_shared<ActionRecorder>(clock);
  auto app = core::AppHandle::create({.clock = clock});
  ActionDispatch dispatch(app, testing::recorded_action_map(recorder), [&] { return recorder->recording(); });
  CoordinatorMachine machine(dispatch);
  // The first start throws before it records; the stop of the second recording throws.
  recorder->refused_starts = {0};
  recorder->throwing_calls = {0, 2};
  auto press_at = [&](std::chrono::milliseconds after) {
    clock->advance(after);
    machine.handle(CoordinatorInput{"transcribe", "SIGUSR2", 0ns, true, true, kToggle}, clock->now());
  };

  press_at(0ms);
  EXPECT_EQ(machine.stage(), CoordinatorStage::Idle);
  press_at(100ms);
  EXPECT_EQ(machine.stage(), CoordinatorStage::Recording);
  press_at(100ms);
  // No pipeline runs after a stop that failed, so nothing would drain.
  EXPECT_EQ(machine.stage(), CoordinatorStage::Idle);
  press_at(100ms);
  EXPECT_EQ(machine.stage(), CoordinatorStage::Recording);

  EXPECT_EQ(recorder->calls().size(), 4u);
  EXPECT_TRUE(log->contains(qlog::Level::Error, "Start for 'transcribe' failed: action failed on purpose"));
  EXPECT_TRUE(log->contains(qlog::Level::Error, "Stop for 'transcribe' failed: action failed on purpose"));
}

TEST(HoldThreshold, MillisecondsBecomeADurationThatSaturates) {
  EXPECT_EQ(hold_threshold_from_ms(300), 300ms);
  EXPECT_EQ(hold_threshold_from_ms(0), 0ns);
  EXPECT_EQ(hold_threshold_from_ms(~std::uint64_t{0}), std::chrono::nanoseconds::max());
}

}  // namespace
}  // namespace quorvel::transcription_coordinator
