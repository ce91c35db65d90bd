#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

// What conditions the recogniser on one speaker: the masked features of masked mode, and the frame
// selection and per-frame masks of supervised (gather) mode.
namespace zelcor::parakeet {

// The log-mel value of the masked frames: -16.6355 (bits C1851581).
inline constexpr float kMaskedFill = std::bit_cast<float>(0xC1851581u);
inline constexpr float kSpeechThreshold = 0.5f;

// One speaker's inputs to a whole-utterance run.
struct SpeakerContext {
  bool supervised = false;  // gather mode: the speaker kernels read the masks
  float threshold = kSpeechThreshold;
  float fill = kMaskedFill;
  std::vector<float> activity;     // the speaker's probability per encoder frame
  std::vector<float> background;   // 1 where another active speaker talks, else 0
  std::vector<int32_t> selection;  // gather mode: the encoder frames to keep, ascending
};

// Masks features (n_mels rows of T frames) by the activity of their encoder frame j / subsampling:
// an exact 0 becomes `fill`; any other value becomes 0 where the frame is not above the threshold
// or lies beyond the list, and stays where it is.
void mask_features_by_activity(std::vector<float>& mel, int32_t n_mels, int32_t frames, int32_t subsampling,
                               std::span<const float> activity, float threshold, float fill);

// The chunk form of the same masking over one chunk's input (n_mels rows of `width` frames, the
// first `cache` of them read again from before the chunk): column c >= cache is active when its
// diarizer frame first + (c - cache) / subsampling lies below activity.size() and is above the
// threshold; in every column an exact 0 becomes `fill`, and inactive columns become 0 elsewhere.
void mask_chunk_features(std::vector<float>& chunk, int32_t n_mels, int32_t width, int32_t cache,
                         int32_t subsampling, std::span<const float> activity, int32_t first, float threshold,
                         float fill);

// The entries of a selection that index one of `frames` encoder frames, in order.
std::vector<int32_t> selection_within(std::span<const int32_t> selection, int32_t frames);

// A mask over `frames` encoder frames from a per-frame list: `fill` everywhere, the list
// right-aligned over it (a longer list gives its last `frames` values). With a selection, entry i
// is the value at selection[i] (`fill` outside the frames), one per selected frame.
std::vector<float> fill_speaker_mask(std::span<const float> list, float fill, int32_t frames,
                                     std::span<const int32_t> selection);

}  // namespace zelcor::parakeet
