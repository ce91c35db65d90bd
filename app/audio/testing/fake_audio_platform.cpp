#include "audio/testing/fake_audio_platform.h"

namespace quorvel::audio {

bool FakeAudioPlatform::lid_closed() {
  std::lock_guard lock(mutex_);
  return lid_closed_;
}

std::optional<bool> FakeAudioPlatform::output_muted() {
  std::lock_guard lock(mutex_);
  if (!readable_) return std::nullopt;
  return muted_;
}

void FakeAudioPlatform::set_output_muted(bool muted) {
  std::lock_guard lock(mutex_);
  muted_ = muted;
  mute_calls_.push_back(muted);
}

void FakeAudioPlatform::set_lid_closed(bool closed) {
  std::lock_guard lock(mutex_);
  lid_closed_ = closed;
}

void FakeAudioPlatform::set_output_state(bool muted, bool readable) {
  std::lock_guard lock(mutex_);
  muted_ = muted;
  readable_ = readable;
}

bool FakeAudioPlatform::muted() const {
  std::lock_guard lock(mutex_);
  return muted_;
}

std::vector<bool> FakeAudioPlatform::mute_calls() const {
  std::lock_guard lock(mutex_);
  return mute_calls_;
}

}  // namespace quorvel::audio
