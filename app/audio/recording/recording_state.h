#pragma once
#include <string>
#include <utility>

namespace quorvel::audio {

// What the manager is doing with a recording; a recording carries the id of the shortcut
// binding that started it.
class RecordingState {
 public:
  enum class Phase { Idle, Recording, Stopping };

  static RecordingState idle() { return RecordingState(Phase::Idle, {}); }
  static RecordingState recording(std::string binding) { return RecordingState(Phase::Recording, std::move(binding)); }
  static RecordingState stopping(std::string binding) { return RecordingState(Phase::Stopping, std::move(binding)); }

  Phase phase() const { return phase_; }
  bool is_idle() const { return phase_ == Phase::Idle; }
  bool is_recording_for(const std::string& binding) const { return phase_ == Phase::Recording && binding_ == binding; }
  const std::string& binding() const { return binding_; }

 private:
  RecordingState(Phase phase, std::string binding) : phase_(phase), binding_(std::move(binding)) {}
  Phase phase_;
  std::string binding_;
};

// Whether the stream stays open between recordings.
enum class MicrophoneMode { AlwaysOn, OnDemand };

}  // namespace quorvel::audio
