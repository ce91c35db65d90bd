#include "managers/transcription/live/cloud_audio_feeder.h"

#include <algorithm>
#include <cmath>

namespace quorvel::managers::transcription {

namespace {

constexpr float kSpeechRms = 0.03f;
constexpr float kQuietSpeechRms = 0.004f;
constexpr float kMinNoiseFloor = 0.00001f;
constexpr float kFloorRise = 1.005f;
constexpr std::uint64_t kSampleRate = 16000;

}  // namespace

std::int16_t pcm16_sample(float sample) {
  if (std::isnan(sample)) return 0;
  const float scaled = std::round(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

CloudAudioFeeder::CloudAudioFeeder(core::Sender<CloudSessionInput> session, std::chrono::nanoseconds finalize_timeout,
                                   std::shared_ptr<core::Clock> clock)
    : finalize_timeout_(finalize_timeout), session_(std::move(session)), clock_(std::move(clock)) {
  window_.reserve(kWindowSamples);
  pending_.reserve(2 * kChunkBytes);
}

void CloudAudioFeeder::push(std::span<const float> samples) {
  for (const float sample : samples) {
    window_.push_back(sample);
    ++samples_seen_;
    if (window_.size() == kWindowSamples) close_window();
  }
  for (const float sample : samples) {
    const auto value = static_cast<std::uint16_t>(pcm16_sample(sample));
    pending_.push_back(static_cast<std::uint8_t>(value & 0xFF));
    pending_.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  if (pending_.size() >= kChunkBytes) send_pending();
}

void CloudAudioFeeder::close_window() {
  float sum = 0.0f;
  for (const float sample : window_) sum += sample * sample;
  const float rms = std::sqrt(sum / 320.0f);
  window_.clear();
  if (rms < noise_floor_) {
    noise_floor_ = std::max(rms, kMinNoiseFloor);
  } else {
    noise_floor_ *= kFloorRise;
  }
  if (rms >= kSpeechRms || (rms >= kQuietSpeechRms && rms >= 2.0f * noise_floor_)) {
    last_speech_ms_ = samples_seen_ * 1000 / kSampleRate;
  }
}

void CloudAudioFeeder::send_pending() {
  std::vector<std::uint8_t> chunk;
  chunk.swap(pending_);
  // A closed session has ended and reports its own outcome.
  if (session_) session_->send(CloudSessionInput{CloudSessionInput::Audio{std::move(chunk)}});
}

CloudFinishReply CloudAudioFeeder::finish() && {
  if (!pending_.empty()) send_pending();
  auto [reply_tx, reply_rx] = core::oneshot<CloudFinishReply>();
  auto session = std::move(session_);
  session_.reset();
  if (!session || !session->send(CloudSessionInput{CloudSessionInput::Finish{last_speech_ms_, std::move(reply_tx)}})) {
    return CloudStreamFailure{{}, SpeechProviderError::network("session ended unexpectedly")};
  }
  // The sender stays until the answer: a session whose senders are all gone stops unanswered.
  std::optional<CloudFinishReply> reply;
  const auto limit = std::chrono::nanoseconds::max() - kFinishGrace;
  if (finalize_timeout_ > limit) {
    try {
      reply = reply_rx.recv_blocking();
    } catch (const core::ChannelClosed&) {
    }
  } else {
    reply = std::move(reply_rx.recv_timeout(*clock_, finalize_timeout_ + kFinishGrace).value);
  }
  if (!reply) return CloudStreamFailure{{}, SpeechProviderError::timeout()};
  return std::move(*reply);
}

void CloudAudioFeeder::cancel() && {
  if (session_) session_->send(CloudSessionInput{CloudSessionInput::Cancel{}});
  session_.reset();
}

}  // namespace quorvel::managers::transcription
