#include "transcription_coordinator/coordinator_machine.h"

#include <algorithm>

#include "core/debug_text.h"
#include "transcription_coordinator/coordinator_log.h"

namespace quorvel::transcription_coordinator {

namespace {

using settings::ShortcutActivation;
using Duration = std::chrono::nanoseconds;

Duration saturating_since(core::Clock::time_point later, core::Clock::time_point earlier) {
  return later > earlier ? later - earlier : Duration::zero();
}

std::string duration_text(Duration d) { return core::format_duration(d); }

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

CoordinatorMachine::CoordinatorMachine(const ActionDispatch& dispatch, CoordinatorTimings timings)
    : dispatch_(dispatch), timings_(timings) {}

void CoordinatorMachine::handle(const CoordinatorMsg& message, time_point now) {
  std::visit(Overloaded{[&](const CoordinatorInput& input) { handle_input(input, std::min(input.at.value_or(now), now)); },
                        [&](const CoordinatorCancelled&) { handle_cancelled(now); },
                        [&](const PipelineDrained&) { handle_drained(); }},
             message);
}

std::optional<CoordinatorMachine::time_point> CoordinatorMachine::next_deadline() const {
  std::optional<time_point> deadline;
  if (pending_) deadline = pending_->deadline;
  if (cancelled_pipeline_deadline_) {
    deadline = deadline ? std::min(*deadline, *cancelled_pipeline_deadline_) : *cancelled_pipeline_deadline_;
  }
  return deadline;
}

void CoordinatorMachine::deadline_passed(time_point now) {
  if (pending_ && pending_->deadline <= now) mature_pending_release();
  if (cancelled_pipeline_deadline_ && *cancelled_pipeline_deadline_ <= now) {
    cancelled_pipeline_deadline_.reset();
    if (stage_ == CoordinatorStage::Processing) {
      kCoordinatorLog.warn("Cancelled pipeline did not drain within {}; returning to idle",
                           duration_text(timings_.cancelled_pipeline_limit));
      remembered_.reset();
      become_idle();
    }
  }
}

void CoordinatorMachine::handle_input(const CoordinatorInput& input, time_point now) {
  const std::string& binding = input.binding_id;
  const bool toggle = input.activation == ShortcutActivation::Toggle;

  const std::string* active = nullptr;
  if (stage_ == CoordinatorStage::Recording) {
    active = &recording_binding_;
  } else if (stage_ == CoordinatorStage::Processing && remembered_) {
    active = &remembered_->binding_id;
  }
  const bool hold_path = !toggle && !(hold_ && hold_->locked) && !(remembered_ && remembered_->locked);

  if (hold_path) {
    if (input.is_pressed && pending_ && pending_->binding_id == binding) {
      // Key bounce: the key counts as held throughout.
      pending_.reset();
      return;
    }
    if (!input.is_pressed && active && *active == binding && !pending_) {
      pending_ = PendingRelease{binding, input.source, now + timings_.release_settle, now,
                                input.activation == ShortcutActivation::HoldOrToggle ? input.hold_threshold
                                                                                     : Duration::zero()};
      return;
    }
  }

  if (input.is_pressed && !input.forced) {
    if (last_press_at_ && (now < *last_press_at_ || now - *last_press_at_ < timings_.press_debounce)) {
      kCoordinatorLog.debug("Debounced press for '{}'", binding);
      return;
    }
    last_press_at_ = now;
  }

  switch (stage_) {
    case CoordinatorStage::Processing:
      handle_busy(input, now);
      return;
    case CoordinatorStage::Idle:
      if (input.is_pressed) start_recording(binding, input.source, HoldState{now, toggle});
      return;
    case CoordinatorStage::Recording:
      if (input.is_pressed) {
        if (recording_binding_ != binding) {
          kCoordinatorLog.debug("Ignoring press for '{}': another binding is recording", binding);
        } else if ((hold_ && hold_->locked) || (remembered_ && remembered_->locked) || toggle) {
          stop_recording(binding, input.source);
        } else {
          kCoordinatorLog.debug("Ignoring press for '{}': key is held", binding);
        }
      } else if (recording_binding_ == binding && hold_path) {
        resolve_release(now,
                        input.activation == ShortcutActivation::HoldOrToggle ? input.hold_threshold : Duration::zero(),
                        binding, input.source);
      }
      return;
  }
}

void CoordinatorMachine::handle_busy(const CoordinatorInput& input, time_point now) {
  const std::string& binding = input.binding_id;
  const bool toggle = input.activation == ShortcutActivation::Toggle;
  if (!remembered_) {
    if (input.is_pressed) {
      remembered_ = RememberedPress{binding, input.source, now, toggle};
      kCoordinatorLog.debug("Remembering press for '{}': pipeline busy", binding);
    } else {
      kCoordinatorLog.debug("Ignoring input for '{}': pipeline busy", binding);
    }
    return;
  }
  if (remembered_->binding_id != binding) {
    kCoordinatorLog.debug("Ignoring input for '{}': '{}' is already pending", binding, remembered_->binding_id);
    return;
  }
  if (input.is_pressed && (remembered_->locked || toggle)) {
    kCoordinatorLog.debug("Forgetting remembered press for '{}'", binding);
    remembered_.reset();
    return;
  }
  kCoordinatorLog.debug("Ignoring input for '{}': pipeline busy", binding);
}

void CoordinatorMachine::handle_cancelled(time_point now) {
  pending_.reset();
  remembered_.reset();
  if (stage_ == CoordinatorStage::Processing) {
    // The pipeline's own end drains it; a pipeline that never ends is given up on later.
    cancelled_pipeline_deadline_ = now + timings_.cancelled_pipeline_limit;
    return;
  }
  become_idle();
}

void CoordinatorMachine::handle_drained() {
  cancelled_pipeline_deadline_.reset();
  become_idle();
  if (!remembered_) return;
  RememberedPress press = std::move(*remembered_);
  remembered_.reset();
  kCoordinatorLog.debug("Pipeline drained; starting remembered press for '{}'", press.binding_id);
  start_recording(press.binding_id, press.source, HoldState{press.pressed_at, press.locked});
}

void CoordinatorMachine::mature_pending_release() {
  PendingRelease release = std::move(*pending_);
  pending_.reset();
  if (stage_ == CoordinatorStage::Recording && recording_binding_ == release.binding_id) {
    resolve_release(release.released_at, release.hold_threshold, release.binding_id, release.source);
    return;
  }
  if (stage_ == CoordinatorStage::Processing && remembered_ && remembered_->binding_id == release.binding_id) {
    const Duration held = saturating_since(release.released_at, remembered_->pressed_at);
    if (held < release.hold_threshold) {
      remembered_->locked = true;
      kCoordinatorLog.debug("Tap ({}) for '{}' while busy: will start locked on when the pipeline drains",
                            duration_text(held), release.binding_id);
    } else {
      kCoordinatorLog.debug("Forgetting remembered press for '{}': released after a {} hold while busy",
                            release.binding_id, duration_text(held));
      remembered_.reset();
    }
  }
}

void CoordinatorMachine::resolve_release(time_point released_at, Duration hold_threshold, const std::string& binding,
                                         const std::string& source) {
  if (hold_) {
    const Duration held = saturating_since(released_at, hold_->started_at);
    if (held < hold_threshold) {
      hold_->locked = true;
      kCoordinatorLog.debug("Tap ({}) for '{}': recording locked on until the next press", duration_text(held),
                            binding);
      return;
    }
  }
  stop_recording(binding, source);
}

void CoordinatorMachine::start_recording(const std::string& binding, const std::string& source, HoldState hold) {
  stage_ = CoordinatorStage::Recording;
  recording_binding_ = binding;
  hold_ = hold;
  if (dispatch_.start(binding, source)) return;
  kCoordinatorLog.debug("Start for '{}' did not begin recording; staying idle", binding);
  if (stage_ == CoordinatorStage::Recording && recording_binding_ == binding) become_idle();
}

void CoordinatorMachine::stop_recording(const std::string& binding, const std::string& source) {
  stage_ = CoordinatorStage::Processing;
  recording_binding_.clear();
  hold_.reset();
  // Without a stop that ran, no pipeline will drain.
  if (!dispatch_.stop(binding, source)) become_idle();
}

void CoordinatorMachine::become_idle() {
  stage_ = CoordinatorStage::Idle;
  recording_binding_.clear();
  hold_.reset();
}

}  // namespace quorvel::transcription_coordinator
