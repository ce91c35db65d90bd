#include "models/parakeet/multitalker/speaker_activity.h"

#include <algorithm>

#include "models/parakeet/multitalker/speaker_inputs.h"

namespace zelcor::parakeet {

std::vector<int32_t> active_speakers(const SpeakerProbabilities& p) {
  std::vector<int32_t> active;
  for (int32_t j = 0; j < p.speakers; ++j) {
    for (int32_t t = 0; t < p.frames; ++t) {
      if (p.at(t, j) > kSpeechThreshold) {
        active.push_back(j);
        break;
      }
    }
  }
  return active;
}

std::vector<float> speaker_column(const SpeakerProbabilities& p, int32_t speaker) {
  std::vector<float> column(static_cast<size_t>(p.frames));
  for (int32_t t = 0; t < p.frames; ++t) column[static_cast<size_t>(t)] = p.at(t, speaker);
  return column;
}

std::vector<float> speaker_background(const SpeakerProbabilities& p, std::span<const int32_t> active,
                                      int32_t speaker) {
  std::vector<float> background(static_cast<size_t>(p.frames), 0.0f);
  for (int32_t t = 0; t < p.frames; ++t) {
    for (int32_t other : active) {
      if (other != speaker && p.at(t, other) > kSpeechThreshold) background[static_cast<size_t>(t)] = 1.0f;
    }
  }
  return background;
}

bool active_within(std::span<const float> column, int64_t from, int64_t to) {
  const int64_t end = std::min<int64_t>(to, static_cast<int64_t>(column.size()));
  for (int64_t t = std::max<int64_t>(from, 0); t < end; ++t) {
    if (column[static_cast<size_t>(t)] > kSpeechThreshold) return true;
  }
  return false;
}

std::vector<int32_t> gathered_frames(std::span<const float> column, int32_t chunk) {
  std::vector<int32_t> frames;
  const int64_t m = static_cast<int64_t>(column.size()), f = std::max(chunk, 1);
  const int64_t chunks = (m + f - 1) / f;
  for (int64_t i = 0; i < chunks; ++i) {
    if (!active_within(column, f * (i - 1), f * (i + 1))) continue;
    const int64_t end = std::min(m, f * (i + 1));
    for (int64_t t = f * i; t < end; ++t) frames.push_back(static_cast<int32_t>(t));
    if (i == chunks - 1) frames.push_back(static_cast<int32_t>(end));
  }
  return frames;
}

std::vector<float> positional_background(const SpeakerProbabilities& p, int32_t columns, int32_t speaker,
                                         int32_t first, int32_t count) {
  std::vector<float> background(static_cast<size_t>(std::max(count, 0)), 0.0f);
  const int32_t n = std::min(columns, p.speakers);
  for (int32_t t = 0; t < count && first + t < p.frames; ++t) {
    for (int32_t j = 0; j < n; ++j) {
      if (j != speaker && p.at(first + t, j) > kSpeechThreshold) background[static_cast<size_t>(t)] = 1.0f;
    }
  }
  return background;
}

}  // namespace zelcor::parakeet
