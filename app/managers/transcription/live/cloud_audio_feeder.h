#pragma once

// Between the recorder's blocks and a cloud speech session: converts float samples to 16-bit
// PCM sent in chunks of at least 3,200 bytes (100 ms), notes when the audio last sounded like
// speech, and at the end asks the session for its final transcript within a deadline.
//
//   CloudAudioFeeder feeder(session_sender, 5s);
//   feeder.push(block);                               // never blocks
//   CloudFinishReply reply = std::move(feeder).finish();   // blocks until the answer or the deadline
//
// One thread at a time uses a feeder. Releasing it without finish() or cancel() releases its
// sender, which ends the session's input when it was the last one.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/channel.h"
#include "core/clock.h"
#include "managers/transcription/live/cloud_session_input.h"

namespace quorvel::managers::transcription {

class CloudAudioFeeder {
 public:
  static constexpr std::size_t kWindowSamples = 320;   // 20 ms
  static constexpr std::size_t kChunkBytes = 3200;     // 100 ms
  static constexpr std::chrono::seconds kFinishGrace{2};

  CloudAudioFeeder(core::Sender<CloudSessionInput> session, std::chrono::nanoseconds finalize_timeout,
                   std::shared_ptr<core::Clock> clock = core::Clock::system());

  void push(std::span<const float> samples);
  // Sends what is pending and asks for the final transcript; waits finalize_timeout + 2 s.
  CloudFinishReply finish() &&;
  // Tells the session to stop.
  void cancel() &&;

  std::optional<std::uint64_t> last_speech_ms() const { return last_speech_ms_; }
  float noise_floor() const { return noise_floor_; }

 private:
  void close_window();
  void send_pending();

  std::optional<std::uint64_t> last_speech_ms_;
  std::vector<float> window_;
  std::uint64_t samples_seen_ = 0;
  float noise_floor_ = 0.002f;
  std::vector<std::uint8_t> pending_;
  std::chrono::nanoseconds finalize_timeout_;
  std::optional<core::Sender<CloudSessionInput>> session_;
  std::shared_ptr<core::Clock> clock_;
};

// One sample as 16-bit PCM: clamped to [-1, 1], scaled by 32767, rounded half away from zero;
// NaN gives 0.
std::int16_t pcm16_sample(float sample);

}  // namespace quorvel::managers::transcription
