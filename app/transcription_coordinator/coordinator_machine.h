#pragma once

// The coordinator's state and its reaction to each message, apart from the thread that feeds
// it: the thread passes every message with the time of its receipt and calls deadline_passed()
// when next_deadline() comes without a message. Actions run inside these calls.

#include <chrono>
#include <optional>
#include <string>

#include "core/clock.h"
#include "transcription_coordinator/action_dispatch.h"
#include "transcription_coordinator/coordinator_msg.h"

namespace quorvel::transcription_coordinator {

struct CoordinatorTimings {
  // A press this soon after the last accepted one is key bounce.
  std::chrono::nanoseconds press_debounce = std::chrono::milliseconds(30);
  // A release in a hold mode waits this long for a press of the same key that cancels both.
  std::chrono::nanoseconds release_settle = std::chrono::milliseconds(50);
  // After a cancel, a pipeline that has not drained within this time is given up on.
  std::chrono::nanoseconds cancelled_pipeline_limit = std::chrono::seconds(10);
};

enum class CoordinatorStage { Idle, Recording, Processing };

class CoordinatorMachine {
 public:
  using time_point = core::Clock::time_point;

  CoordinatorMachine(const ActionDispatch& dispatch, CoordinatorTimings timings = {});

  void handle(const CoordinatorMsg& message, time_point now);
  // The earliest time at which deadline_passed() has something to do.
  std::optional<time_point> next_deadline() const;
  void deadline_passed(time_point now);

  CoordinatorStage stage() const { return stage_; }
  // The binding of the recording, while recording.
  const std::string& recording_binding() const { return recording_binding_; }
  bool recording_locked() const { return hold_ && hold_->locked; }

 private:
  struct HoldState {
    time_point started_at;
    bool locked = false;
  };
  struct PendingRelease {
    std::string binding_id;
    std::string source;
    time_point deadline;
    time_point released_at;
    std::chrono::nanoseconds hold_threshold;
  };
  struct RememberedPress {
    std::string binding_id;
    std::string source;
    time_point pressed_at;
    bool locked = false;
  };

  void handle_input(const CoordinatorInput& input, time_point now);
  void handle_busy(const CoordinatorInput& input, time_point now);
  void handle_cancelled(time_point now);
  void handle_drained();
  void mature_pending_release();
  void resolve_release(time_point released_at, std::chrono::nanoseconds hold_threshold, const std::string& binding,
                       const std::string& source);
  void start_recording(const std::string& binding, const std::string& source, HoldState hold);
  void stop_recording(const std::string& binding, const std::string& source);
  void become_idle();

  const ActionDispatch& dispatch_;
  CoordinatorTimings timings_;
  CoordinatorStage stage_ = CoordinatorStage::Idle;
  std::string recording_binding_;
  std::optional<HoldState> hold_;
  std::optional<PendingRelease> pending_;
  std::optional<RememberedPress> remembered_;
  std::optional<time_point> last_press_at_;
  std::optional<time_point> cancelled_pipeline_deadline_;
};

}  // namespace quorvel::transcription_coordinator
