#pragma once
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/vad/create_vad.h"
#include "audio/vad/voice_activity_detector.h"

namespace quorvel::audio {

// The recorder's voice-activity detector, shared with its workers, with the frame size it
// expects and the two hangover lengths (in frames) a recording may install. It is either given
// built, or built later by `build` (its session is costly to hold while nothing records); until
// it is built, or has failed to build, it is unsettled and recordings hold their samples.
class SharedDetector {
 public:
  using Maker = std::function<VadResult<CreatedVad>()>;

  explicit SharedDetector(CreatedVad vad);
  explicit SharedDetector(Maker make);
  SharedDetector(const SharedDetector&) = delete;
  SharedDetector& operator=(const SharedDetector&) = delete;

  // Builds the detector unless it is built, being built or has failed; the error of this
  // call's build, none when it succeeded or another call builds.
  std::optional<VadError> build();
  bool unbuilt();
  // With `mutex` held.
  bool settled_locked() const { return stage_ == Stage::Built || stage_ == Stage::Failed; }
  // With `mutex` held in `lock`: waits until the detector is built or has failed.
  void wait_settled(std::unique_lock<std::mutex>& lock);

  std::mutex mutex;  // guards detector and the build's stage
  // Set once built; none while unsettled and after a failed build.
  std::unique_ptr<VoiceActivityDetector> detector;
  std::size_t frame_samples = 0;
  std::size_t standard_hangover = 0;
  std::size_t long_hangover = 0;

 private:
  enum class Stage { Unbuilt, Building, Built, Failed };

  void install(CreatedVad vad);

  Stage stage_;
  Maker make_;
  std::condition_variable settled_;
};

}  // namespace quorvel::audio
