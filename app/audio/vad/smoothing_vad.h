#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/vad/voice_activity_detector.h"

namespace quorvel::audio {

// Turns a back end's per-frame decisions into speech segments: a segment opens after
// onset_frames consecutive speech frames and returns the prefill_frames frames before the
// onset with it; after the last speech frame, hangover_frames more frames are returned.
class SmoothingVad final : public VoiceActivityDetector {
 public:
  SmoothingVad(std::unique_ptr<VoiceActivityDetector> inner, std::size_t prefill_frames,
               std::size_t hangover_frames, std::size_t onset_frames);

  // Returns the caller's frame, or at an onset the whole ring; the inner detector's errors
  // pass through with the counters unchanged.
  VadResult<KeptSamples> push_frame(std::span<const float> frame) override;
  std::size_t frame_samples() const override { return inner_->frame_samples(); }
  // Whether push_frame returned samples.
  VadResult<bool> is_voice(std::span<const float> frame) override;
  // Takes effect at the next reload of the hangover counter.
  void set_hangover_frames(std::size_t frames) override { hangover_frames_ = frames; }
  std::optional<SmoothingState> speech_state() const override;
  // Resets the inner detector and the segment state; the frame counts stay.
  void reset() override;

 private:
  struct Entry {
    std::vector<float> samples;
    bool emitted = false;
    bool voiced = false;
  };

  std::span<const float> open_segment();

  std::deque<Entry> ring_;
  std::vector<float> output_;
  std::unique_ptr<VoiceActivityDetector> inner_;
  std::size_t prefill_frames_;
  std::size_t hangover_frames_;
  std::size_t onset_frames_;
  std::size_t hangover_counter_ = 0;
  std::size_t onset_counter_ = 0;
  bool in_speech_ = false;
};

}  // namespace quorvel::audio
