#pragma once
// The system output mute the manager applies while a recording runs. A release marks the
// recording whose mute it undid, so a mute that arrives late for that recording is refused.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/platform/audio_platform.h"

namespace quorvel::audio {

struct MuteState {
  bool applied = false;             // this manager muted the output
  std::optional<bool> prev_muted;   // the output's state before; none when it could not be read
};

class OutputMute {
 public:
  explicit OutputMute(std::shared_ptr<AudioPlatform> platform) : platform_(std::move(platform)) {}

  // Mutes the output for the recording `generation`, unless it is already muted by us, the
  // recording is no longer `current`, or its mute was released already.
  void apply(std::uint64_t generation, const std::atomic<std::uint64_t>& current);
  // Undoes our mute, leaving an output that was muted before muted; no later apply() for
  // `generation` takes effect.
  void release(std::uint64_t generation, bool log);

 private:
  std::shared_ptr<AudioPlatform> platform_;
  std::mutex mutex_;
  MuteState state_;
  std::optional<std::uint64_t> released_generation_;
};

}  // namespace quorvel::audio
