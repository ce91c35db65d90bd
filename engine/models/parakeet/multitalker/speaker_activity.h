#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Who talks when, from the diarizer's per-frame speaker probabilities.
namespace zelcor::parakeet {

// The diarizer's output: `frames` rows (M) of `speakers` probabilities (K), frame-major.
struct SpeakerProbabilities {
  std::span<const float> values;
  int32_t frames = 0;
  int32_t speakers = 0;

  float at(int32_t frame, int32_t speaker) const {
    return values[static_cast<size_t>(frame) * static_cast<size_t>(speakers) + static_cast<size_t>(speaker)];
  }
};

// The speakers whose probability exceeds 0.5 in at least one frame, ascending.
std::vector<int32_t> active_speakers(const SpeakerProbabilities& p);

// One speaker's probabilities, M values.
std::vector<float> speaker_column(const SpeakerProbabilities& p, int32_t speaker);

// Per frame 1 where another of the active speakers exceeds 0.5, else 0; M values.
std::vector<float> speaker_background(const SpeakerProbabilities& p, std::span<const int32_t> active,
                                      int32_t speaker);

// Whether the largest value of frames [max(from, 0), min(to, size)) exceeds 0.5.
bool active_within(std::span<const float> column, int64_t from, int64_t to);

// The encoder frames a whole-utterance run keeps for one speaker, ascending: with chunks of
// `chunk` frames over the column's M frames, every chunk i whose frames [chunk (i - 1),
// chunk (i + 1)) hold speech gives its own frames, and a chosen last chunk also frame M.
std::vector<int32_t> gathered_frames(std::span<const float> column, int32_t chunk);

// The background of a chunk's `count` frames from `first` in its compatibility form: frame t is 1
// when, for a column j in 0 .. columns - 1 other than `speaker`, the probability at first + t
// exceeds 0.5 (columns taken by position, not by the active speakers' indexes).
std::vector<float> positional_background(const SpeakerProbabilities& p, int32_t columns, int32_t speaker,
                                         int32_t first, int32_t count);

}  // namespace zelcor::parakeet
