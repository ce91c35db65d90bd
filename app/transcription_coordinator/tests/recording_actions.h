#pragma once

// Actions of the test's own: they record each start and stop with the clock's time and play the
// recorder, which records after a start unless that start is to be refused.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "actions/action_map.h"
#include "core/clock.h"

namespace quorvel::transcription_coordinator::testing {

struct ActionCall {
  std::chrono::nanoseconds at;  // since the recorder's origin
  std::string kind;             // "start" or "stop"
  std::string binding;
  std::string source;
  bool operator==(const ActionCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ActionCall& call) {
  return out << call.kind << "(" << call.binding << ", " << call.source << ") at "
             << std::chrono::duration<double, std::milli>(call.at).count() << "ms";
}

class ActionRecorder {
 public:
  explicit ActionRecorder(std::shared_ptr<core::Clock> clock) : clock_(std::move(clock)), origin_(clock_->now()) {}

  // Starts with these indexes (0 = the first start) do not record.
  std::set<std::size_t> refused_starts;
  // Starts and stops with these call indexes throw.
  std::set<std::size_t> throwing_calls;

  void called(const std::string& kind, std::string_view binding, std::string_view source) {
    std::lock_guard lock(mutex_);
    const std::size_t index = calls_.size();
    calls_.push_back({clock_->now() - origin_, kind, std::string(binding), std::string(source)});
    if (kind == "start") {
      recording_ = !refused_starts.contains(starts_++);
    } else {
      recording_ = false;
    }
    changed_.notify_all();
    if (throwing_calls.contains(index)) throw std::runtime_error("action failed on purpose");
  }
  bool recording() const {
    std::lock_guard lock(mutex_);
    return recording_;
  }
  std::vector<ActionCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void wait_for_calls(std::size_t count) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return calls_.size() >= count; });
  }
  core::Clock::time_point origin() const { return origin_; }

 private:
  std::shared_ptr<core::Clock> clock_;
  core::Clock::time_point origin_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ActionCall> calls_;
  std::size_t starts_ = 0;
  bool recording_ = false;
};

class RecordedAction final : public actions::ShortcutAction {
 public:
  explicit RecordedAction(std::shared_ptr<ActionRecorder> recorder) : recorder_(std::move(recorder)) {}
  void start(const core::AppHandle&, std::string_view binding, std::string_view source) const override {
    recorder_->called("start", binding, source);
  }
  void stop(const core::AppHandle&, std::string_view binding, std::string_view source) const override {
    recorder_->called("stop", binding, source);
  }

 private:
  std::shared_ptr<ActionRecorder> recorder_;
};

inline std::shared_ptr<const actions::ActionMap> recorded_action_map(const std::shared_ptr<ActionRecorder>& recorder) {
  auto action = std::make_shared<RecordedAction>(recorder);
  return actions::make_action_map({.transcribe = action, .transcribe_with_post_process = action});
}

}  // namespace quorvel::transcription_coordinator::testing
