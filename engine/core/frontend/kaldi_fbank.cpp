#include "core/frontend/kaldi_fbank.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/frontend/fft_work_limit.h"
#include "core/frontend/filterbank_limit.h"
#include "core/frontend/radix2_fft.h"

namespace zelcor {

namespace {

constexpr double mel_of_20_hz = 31.748578341466644;
constexpr float pre_emphasis = 0.97f;
constexpr int32_t largest_frame_length = 1 << 30;

double htk_mel_to_hz(double mel) { return 700.0 * (std::exp(mel / 1127.0) - 1.0); }

int32_t smallest_power_of_two_at_least(int32_t n) {
  int32_t size = 1;
  while (size < n) size <<= 1;
  return size;
}

std::vector<float> htk_mel_banks(int32_t n_mels, int32_t sample_rate, int32_t fft_size) {
  const size_t bins = static_cast<size_t>(fft_size) / 2 + 1;
  const float nyquist = static_cast<float>(sample_rate) / 2.0f;
  const double mel_hi = 1127.0 * std::log(1.0 + static_cast<double>(nyquist) / 700.0);
  const double spacing = (mel_hi - mel_of_20_hz) / (n_mels + 1);
  std::vector<float> banks(static_cast<size_t>(n_mels) * bins, 0.0f);
  for (int32_t j = 0; j < n_mels; ++j) {
    const double left = htk_mel_to_hz(mel_of_20_hz + j * spacing);
    const double centre = htk_mel_to_hz(mel_of_20_hz + (j + 1) * spacing);
    const double right = htk_mel_to_hz(mel_of_20_hz + (j + 2) * spacing);
    for (size_t i = 0; i < bins; ++i) {
      const double f = static_cast<double>(i) * sample_rate / fft_size;
      double weight = 0.0;
      if (f > left && f <= centre) {
        weight = (f - left) / (centre - left);
      } else if (f > centre && f < right) {
        weight = (right - f) / (right - centre);
      }
      banks[static_cast<size_t>(j) * bins + i] = static_cast<float>(std::max(weight, 0.0));
    }
  }
  return banks;
}

std::vector<float> hamming_window(int32_t length) {
  std::vector<float> window(static_cast<size_t>(length), 1.0f);
  if (length == 1) return window;
  for (int32_t k = 0; k < length; ++k)
    window[static_cast<size_t>(k)] =
        static_cast<float>(0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * k / (length - 1)));
  return window;
}

}  // namespace

std::string kaldi_fbank_config_error(const KaldiFbankConfig& config) {
  if (config.n_mels <= 0) return "KaldiFbank: n_mels must be positive";
  if (config.sample_rate <= 0) return "KaldiFbank: sample_rate must be positive";
  if (config.frame_length <= 0 || config.frame_length > largest_frame_length)
    return "KaldiFbank: frame_length must be between 1 and 2^30";
  const size_t bins = static_cast<size_t>(smallest_power_of_two_at_least(config.frame_length)) / 2 + 1;
  if (static_cast<size_t>(config.n_mels) * bins > kMaxFilterbankValues)
    return "KaldiFbank: n_mels=" + std::to_string(config.n_mels) + " bands x the " + std::to_string(bins) +
           " bins of frame_length=" + std::to_string(config.frame_length) + " make more than the " +
           std::to_string(kMaxFilterbankValues) + " values a filterbank may hold";
  if (config.frame_shift <= 0) return "KaldiFbank: frame_shift must be positive";
  if (std::string error =
          fft_work_error("KaldiFbank", smallest_power_of_two_at_least(config.frame_length), config.frame_shift);
      !error.empty())
    return error;
  if (config.lfr_m <= 0) return "KaldiFbank: lfr_m must be positive";
  if (config.lfr_n < 0) return "KaldiFbank: lfr_n must not be negative";
  if (static_cast<int64_t>(config.out_dim) < static_cast<int64_t>(config.lfr_m) * config.n_mels)
    return "KaldiFbank: out_dim must be at least lfr_m x n_mels";
  const size_t width = static_cast<size_t>(config.out_dim);
  if (config.apply_cmvn && (config.cmvn_shift.size() < width || config.cmvn_scale.size() < width))
    return "KaldiFbank: CMVN vectors must hold out_dim values";
  return {};
}

KaldiFbank::KaldiFbank(KaldiFbankConfig config) : config_(std::move(config)), fft_size_(1) {
  if (const std::string error = kaldi_fbank_config_error(config_); !error.empty())
    throw std::invalid_argument(error);
  fft_size_ = smallest_power_of_two_at_least(config_.frame_length);
  mel_banks_ = htk_mel_banks(config_.n_mels, config_.sample_rate, fft_size_);
  window_ = hamming_window(config_.frame_length);
}

std::vector<float> KaldiFbank::log_energies(const float* samples, size_t frames) const {
  const size_t length = static_cast<size_t>(config_.frame_length);
  const size_t shift = static_cast<size_t>(config_.frame_shift);
  const size_t fft_size = static_cast<size_t>(fft_size_);
  const size_t bins = fft_size / 2 + 1;
  const size_t mels = static_cast<size_t>(config_.n_mels);
  const float scale = config_.scale_to_int16 ? 32768.0f : 1.0f;
  const float first_sample_factor = 1.0f - pre_emphasis;

  std::vector<float> energies(frames * mels);
  std::vector<float> frame(length);
  std::vector<std::complex<double>> spectrum(fft_size);
  std::vector<float> power(bins);

  for (size_t t = 0; t < frames; ++t) {
    const float* source = samples + t * shift;
    double sum = 0.0;
    for (size_t k = 0; k < length; ++k) {
      frame[k] = source[k] * scale;
      sum += frame[k];
    }
    const float mean = static_cast<float>(sum / static_cast<double>(length));
    for (size_t k = 0; k < length; ++k) frame[k] -= mean;
    for (size_t k = length - 1; k > 0; --k) frame[k] -= pre_emphasis * frame[k - 1];
    frame[0] *= first_sample_factor;

    for (size_t k = 0; k < length; ++k) spectrum[k] = {static_cast<double>(frame[k] * window_[k]), 0.0};
    std::fill(spectrum.begin() + static_cast<std::ptrdiff_t>(length), spectrum.end(), std::complex<double>{});
    radix2_fft(spectrum.data(), fft_size);
    for (size_t k = 0; k < bins; ++k)
      power[k] = static_cast<float>(spectrum[k].real() * spectrum[k].real() +
                                    spectrum[k].imag() * spectrum[k].imag());

    float* row = energies.data() + t * mels;
    for (size_t j = 0; j < mels; ++j) {
      const float* bank = mel_banks_.data() + j * bins;
      float energy = 0.0f;
      for (size_t k = 0; k < bins; ++k) energy += bank[k] * power[k];
      row[j] = std::log(std::max(energy, FLT_EPSILON));
    }
  }
  return energies;
}

int32_t KaldiFbank::compute(const float* samples, uint64_t n_samples, std::vector<float>& out) const {
  out.clear();
  const uint64_t length = static_cast<uint64_t>(config_.frame_length);
  if (samples == nullptr || n_samples < length || config_.lfr_n == 0) return 0;
  const size_t frames =
      static_cast<size_t>((n_samples - length) / static_cast<uint64_t>(config_.frame_shift) + 1);
  const std::vector<float> energies = log_energies(samples, frames);

  const size_t mels = static_cast<size_t>(config_.n_mels);
  const size_t stack = static_cast<size_t>(config_.lfr_m);
  const size_t stride = static_cast<size_t>(config_.lfr_n);
  const size_t width = static_cast<size_t>(config_.out_dim);
  const size_t left_context = (stack - 1) / 2;
  const size_t n_out = (frames - 1 + stride) / stride;
  out.assign(n_out * width, 0.0f);
  for (size_t j = 0; j < n_out; ++j) {
    float* row = out.data() + j * width;
    for (size_t l = 0; l < stack; ++l) {
      const size_t position = j * stride + l;
      const size_t source = position < left_context ? 0 : std::min(position - left_context, frames - 1);
      std::copy_n(energies.data() + source * mels, mels, row + l * mels);
    }
  }
  if (config_.apply_cmvn) {
    for (size_t j = 0; j < n_out; ++j) {
      float* row = out.data() + j * width;
      for (size_t d = 0; d < width; ++d) row[d] = (row[d] + config_.cmvn_shift[d]) * config_.cmvn_scale[d];
    }
  }
  return static_cast<int32_t>(n_out);
}

}  // namespace zelcor
