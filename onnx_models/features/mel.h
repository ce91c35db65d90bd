#pragma once

// Log-mel features in two modes: a filter bank with pre-emphasis (SenseVoice) and a plain
// mel spectrogram (GigaAM). All arithmetic is in 32-bit floats.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "features/feature_matrix.h"
#include "frame/wrap_error.h"

namespace quorvel::onnx {

struct FbankConfig {
  // Upper edge of the mel range in Hz; none means half the sample rate.
  std::optional<float> high_freq;
  // Present: filter-bank mode with this coefficient; none: mel-spectrogram mode.
  std::optional<float> preemphasis;
  std::size_t num_mel_bins = 0;
  std::size_t frame_length = 0;
  std::size_t frame_shift = 0;
  std::uint32_t sample_rate = 0;
  float low_freq = 0;
  // True: periodic Hann window; false: symmetric Hamming window.
  bool hann_window = false;
  // Filter-bank mode only: whole frames only, or frames zero-padded at the end.
  bool snip_edges = true;
  // Filter-bank mode only: false scales the samples by 32768 first.
  bool samples_normalized = true;
};

// Periodic Hann or symmetric Hamming weights; a Hamming window needs at least 2 weights.
WrapResult<std::vector<float>> make_window(std::size_t length, bool hann_window);

// Triangular filters on the mel scale, `mel_count` rows of fft_size / 2 + 1 weights, peak 1.
std::vector<float> mel_filterbank(std::size_t mel_count, std::size_t fft_size, std::uint32_t sample_rate,
                                  float low_freq, float high_freq);

// Frames × num_mel_bins natural-log mel energies; a configuration that cannot frame the
// samples (zero shift or length, zero sample rate, a Hamming window under 2) is `Config`.
WrapResult<FeatureMatrix> compute_fbank(std::span<const float> samples, const FbankConfig& config);

}  // namespace quorvel::onnx
