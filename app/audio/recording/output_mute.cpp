#include "audio/recording/output_mute.h"

#include "audio/recording/recording_log.h"
#include "core/debug_text.h"

namespace quorvel::audio {

void OutputMute::apply(std::uint64_t generation, const std::atomic<std::uint64_t>& current) {
  std::lock_guard lock(mutex_);
  if (current.load() != generation || released_generation_ == generation || state_.applied) return;
  state_.prev_muted = platform_->output_muted();
  platform_->set_output_muted(true);
  state_.applied = true;
  recording_log.debug("Mute applied (prev_muted={})", core::debug_optional(state_.prev_muted));
}

void OutputMute::release(std::uint64_t generation, bool log) {
  std::lock_guard lock(mutex_);
  released_generation_ = generation;
  if (!state_.applied) return;
  if (state_.prev_muted != true) platform_->set_output_muted(false);
  state_.applied = false;
  if (log) recording_log.debug("Mute removed (restored prev_muted={})", core::debug_optional(state_.prev_muted));
}

}  // namespace quorvel::audio
