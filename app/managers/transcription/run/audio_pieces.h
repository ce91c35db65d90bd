#pragma once

// A recording longer than the model accepts in one run, cut into pieces it accepts: each cut
// lies in the middle of the longest quiet stretch the voice detector found in the second half
// of the allowed span, so no word is cut where a pause lies near; only speech without any
// pause there is cut at its quietest frame. The pieces' texts are joined back into one.
//
//   const auto frames = voiced_frames(samples);              // the voice detector's verdicts
//   for (const AudioPiece& piece : plan_audio_pieces(samples, max_samples, frames)) ...
//   std::string text = join_piece_texts(texts);

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel::managers::transcription {

// The voice detector's verdict on consecutive frames of `frame_samples` samples each, from the
// first sample on.
struct VoicedFrames {
  std::size_t frame_samples = 0;
  std::vector<bool> voiced;
};

// Samples [begin, end) of the recording.
struct AudioPiece {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const AudioPiece&) const = default;
};

// The longest piece for a model that accepts `max_audio_ms` (0: no limit, none returned), a
// little below the limit so that the engine's own rounding up to whole frames stays inside it.
std::optional<std::size_t> max_piece_samples(std::int64_t max_audio_ms);

// The pieces of `samples`, each at most `max_samples` long, covering them in order without gaps
// or overlaps; one piece when they fit. Frames the detector did not judge count as voiced.
std::vector<AudioPiece> plan_audio_pieces(std::span<const float> samples, std::size_t max_samples,
                                          const std::optional<VoicedFrames>& frames);
// The same over `range` of the samples (frames still count from the first sample).
std::vector<AudioPiece> plan_audio_pieces(std::span<const float> samples, AudioPiece range, std::size_t max_samples,
                                          const std::optional<VoicedFrames>& frames);

// The texts trimmed and joined by a space, none between two characters of a script written
// without spaces (Chinese, Japanese); empty texts leave no trace.
std::string join_piece_texts(const std::vector<std::string>& texts);

}  // namespace quorvel::managers::transcription
