#include "audio/recorder/shared_detector.h"

#include <utility>

namespace quorvel::audio {

SharedDetector::SharedDetector(CreatedVad vad) : stage_(Stage::Built) { install(std::move(vad)); }

SharedDetector::SharedDetector(Maker make) : stage_(Stage::Unbuilt), make_(std::move(make)) {}

std::optional<VadError> SharedDetector::build() {
  Maker make;
  {
    std::lock_guard lock(mutex);
    if (stage_ != Stage::Unbuilt) return std::nullopt;
    stage_ = Stage::Building;
    make = std::exchange(make_, nullptr);
  }
  // Without the lock: the recording that runs meanwhile holds its samples and goes on.
  VadResult<CreatedVad> made = make();
  {
    std::lock_guard lock(mutex);
    if (made) {
      install(std::move(made).value());
      stage_ = Stage::Built;
    } else {
      stage_ = Stage::Failed;
    }
  }
  settled_.notify_all();
  if (!made) return made.error();
  return std::nullopt;
}

bool SharedDetector::unbuilt() {
  std::lock_guard lock(mutex);
  return stage_ == Stage::Unbuilt;
}

void SharedDetector::wait_settled(std::unique_lock<std::mutex>& lock) {
  settled_.wait(lock, [this] { return settled_locked(); });
}

void SharedDetector::install(CreatedVad vad) {
  detector = std::move(vad.detector);
  frame_samples = vad.frame_samples;
  standard_hangover = vad.hangover_frames;
  long_hangover = vad.long_hangover_frames;
}

}  // namespace quorvel::audio
