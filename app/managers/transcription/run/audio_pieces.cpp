#include "managers/transcription/run/audio_pieces.h"

#include <algorithm>
#include <stdexcept>

#include "managers/transcription/text/unicode_text.h"

namespace quorvel::managers::transcription {

namespace {

constexpr std::int64_t kSamplesPerMs = 16;
// Pieces stay this share of the limit below it.
constexpr std::int64_t kLimitPercent = 95;
// Limits beyond this (about 31 years) are taken as this, which keeps the arithmetic in range.
constexpr std::int64_t kLongestLimitMs = 1'000'000'000'000;
// The span over which the energy of speech without a pause is compared.
constexpr std::size_t kEnergyWindow = 480;

bool voiced_at(const VoicedFrames& frames, std::size_t index) {
  return index >= frames.voiced.size() || frames.voiced[index];
}

// The middle of the longest unvoiced run of whole frames inside [lo, hi], the later one of equal
// runs; none when every such frame is voiced.
std::optional<std::size_t> quiet_cut(const VoicedFrames& frames, std::size_t lo, std::size_t hi) {
  const std::size_t f = frames.frame_samples;
  const std::size_t first = (lo + f - 1) / f;
  const std::size_t last = hi / f;  // frames [first, last) lie inside
  std::size_t best_begin = 0;
  std::size_t best_length = 0;
  std::size_t run_begin = first;
  for (std::size_t k = first; k <= last; ++k) {
    if (k < last && !voiced_at(frames, k)) continue;
    const std::size_t length = k - run_begin;
    if (length > 0 && length >= best_length) {
      best_begin = run_begin;
      best_length = length;
    }
    run_begin = k + 1;
  }
  if (best_length == 0) return std::nullopt;
  return (2 * best_begin + best_length) * f / 2;
}

// The middle of the window of least energy inside [lo, hi], the later one of equal windows.
std::size_t quietest_cut(std::span<const float> samples, std::size_t lo, std::size_t hi) {
  if (hi - lo < kEnergyWindow) return hi;
  std::size_t best = hi - kEnergyWindow;
  double best_energy = -1.0;
  for (std::size_t start = lo; start + kEnergyWindow <= hi; start += kEnergyWindow) {
    double energy = 0.0;
    for (std::size_t i = start; i < start + kEnergyWindow; ++i) energy += static_cast<double>(samples[i]) * samples[i];
    if (best_energy < 0.0 || energy <= best_energy) {
      best = start;
      best_energy = energy;
    }
  }
  return best + kEnergyWindow / 2;
}

// Scripts written without spaces between words.
bool unspaced(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FFFF);
}

std::u32string trimmed(std::u32string text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_whitespace(text[begin])) ++begin;
  while (end > begin && is_whitespace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

std::optional<std::size_t> max_piece_samples(std::int64_t max_audio_ms) {
  if (max_audio_ms <= 0) return std::nullopt;
  const std::int64_t ms = std::min(max_audio_ms, kLongestLimitMs);
  const std::int64_t samples = ms * kSamplesPerMs * kLimitPercent / 100;
  return static_cast<std::size_t>(std::max<std::int64_t>(samples, 1));
}

std::vector<AudioPiece> plan_audio_pieces(std::span<const float> samples, std::size_t max_samples,
                                          const std::optional<VoicedFrames>& frames) {
  return plan_audio_pieces(samples, {0, samples.size()}, max_samples, frames);
}

std::vector<AudioPiece> plan_audio_pieces(std::span<const float> samples, AudioPiece range, std::size_t max_samples,
                                          const std::optional<VoicedFrames>& frames) {
  const std::size_t n = std::min(range.end, samples.size());
  std::vector<AudioPiece> pieces;
  std::size_t begin = std::min(range.begin, n);
  const bool judged = frames && frames->frame_samples > 0;
  while (max_samples > 0 && n - begin > max_samples) {
    const std::size_t lo = begin + std::max<std::size_t>(1, max_samples / 2);
    const std::size_t hi = begin + max_samples;
    std::optional<std::size_t> cut = judged ? quiet_cut(*frames, lo, hi) : std::nullopt;
    const std::size_t end = cut ? *cut : quietest_cut(samples, lo, hi);
    pieces.push_back({begin, end});
    begin = end;
  }
  pieces.push_back({begin, n});
  return pieces;
}

std::string join_piece_texts(const std::vector<std::string>& texts) {
  std::u32string joined;
  std::string fallback;
  try {
    for (const std::string& text : texts) {
      const std::u32string piece = trimmed(decode_utf8(text));
      if (piece.empty()) continue;
      if (!joined.empty() && !(unspaced(joined.back()) && unspaced(piece.front()))) joined += U' ';
      joined += piece;
    }
  } catch (const std::invalid_argument&) {
    // Text that is not UTF-8 is joined as it stands.
    for (const std::string& text : texts) {
      if (text.empty()) continue;
      if (!fallback.empty()) fallback += ' ';
      fallback += text;
    }
    return fallback;
  }
  return encode_utf8(joined);
}

}  // namespace quorvel::managers::transcription
