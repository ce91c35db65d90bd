#include "audio/vad/smoothing_vad.h"

namespace quorvel::audio {

SmoothingVad::SmoothingVad(std::unique_ptr<VoiceActivityDetector> inner, std::size_t prefill_frames,
                           std::size_t hangover_frames, std::size_t onset_frames)
    : inner_(std::move(inner)),
      prefill_frames_(prefill_frames),
      hangover_frames_(hangover_frames),
      onset_frames_(onset_frames) {}

VadResult<KeptSamples> SmoothingVad::push_frame(std::span<const float> frame) {
  ring_.push_back(Entry{std::vector<float>(frame.begin(), frame.end())});
  while (ring_.size() > prefill_frames_ + 1) ring_.pop_front();

  auto voice = inner_->is_voice(frame);
  if (!voice) return voice.error();
  const bool speech = voice.value();
  Entry& current = ring_.back();
  current.voiced = speech;

  if (in_speech_) {
    if (speech) {
      hangover_counter_ = hangover_frames_;
    } else if (hangover_counter_ == 0) {
      in_speech_ = false;
      return KeptSamples();
    } else {
      --hangover_counter_;
    }
    current.emitted = true;
    return KeptSamples(frame);
  }

  if (!speech) {
    onset_counter_ = 0;
    return KeptSamples();
  }
  if (++onset_counter_ < onset_frames_) return KeptSamples();
  return KeptSamples(open_segment());
}

std::span<const float> SmoothingVad::open_segment() {
  in_speech_ = true;
  hangover_counter_ = hangover_frames_;
  onset_counter_ = 0;
  output_.clear();
  for (Entry& entry : ring_) {
    output_.insert(output_.end(), entry.samples.begin(), entry.samples.end());
    entry.emitted = true;
  }
  return output_;
}

VadResult<bool> SmoothingVad::is_voice(std::span<const float> frame) {
  auto kept = push_frame(frame);
  if (!kept) return kept.error();
  return kept.value().has_value();
}

std::optional<SmoothingState> SmoothingVad::speech_state() const {
  SmoothingState state{
      .onset_counter = onset_counter_, .hangover_counter = hangover_counter_, .in_speech = in_speech_};
  for (auto it = ring_.rbegin(); it != ring_.rend() && !it->emitted; ++it) {
    ++state.withheld_frames;
    if (it->voiced) ++state.withheld_voiced;
  }
  return state;
}

void SmoothingVad::reset() {
  inner_->reset();
  ring_.clear();
  output_.clear();
  hangover_counter_ = 0;
  onset_counter_ = 0;
  in_speech_ = false;
}

}  // namespace quorvel::audio
