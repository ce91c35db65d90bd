#include "features/mel.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>
#include <kiss_fft.h>

namespace quorvel::onnx {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kFbankFloor = 1e-10f;
constexpr float kSpectrogramFloor = 1e-9f;
constexpr float kSpectrogramCeiling = 1e9f;
constexpr float kInt16Scale = 32768.0f;

// A forward complex transform of one size; kissfft handles any size exactly, 320 included.
class ComplexFft {
 public:
  explicit ComplexFft(std::size_t size)
      : config_(kiss_fft_alloc(static_cast<int>(size), 0, nullptr, nullptr), &kiss_fft_free),
        input_(size),
        output_(size) {}

  // Power |X[k]|² of bins 0 … size / 2 of the zero-padded real frame.
  void power(std::span<const float> frame, std::span<float> bins) {
    std::fill(input_.begin(), input_.end(), kiss_fft_cpx{0.0f, 0.0f});
    for (std::size_t i = 0; i < frame.size(); ++i) input_[i].r = frame[i];
    kiss_fft(config_.get(), input_.data(), output_.data());
    for (std::size_t k = 0; k < bins.size(); ++k)
      bins[k] = output_[k].r * output_[k].r + output_[k].i * output_[k].i;
  }

 private:
  std::unique_ptr<std::remove_pointer_t<kiss_fft_cfg>, decltype(&kiss_fft_free)> config_;
  std::vector<kiss_fft_cpx> input_;
  std::vector<kiss_fft_cpx> output_;
};

float mel_of(float hz) { return 1127.0f * std::log(1.0f + hz / 700.0f); }
float hz_of(float mel) { return 700.0f * (std::exp(mel / 1127.0f) - 1.0f); }

std::size_t power_of_two_at_least(std::size_t value) {
  std::size_t size = 1;
  while (size < value) size *= 2;
  return size;
}

std::optional<WrapError> check_config(const FbankConfig& config) {
  const auto refuse = [](std::string_view reason) {
    return WrapError::config(fmt::format("invalid feature configuration: {}", reason));
  };
  if (config.frame_length == 0) return refuse("frame_length must be greater than 0");
  if (config.frame_shift == 0) return refuse("frame_shift must be greater than 0");
  if (config.sample_rate == 0) return refuse("sample_rate must be greater than 0");
  if (!config.hann_window && config.frame_length < 2)
    return refuse("a Hamming window needs at least 2 samples");
  return std::nullopt;
}

// Filter-bank weights times the power spectrum of every mel filter.
void apply_filters(std::span<const float> filters, std::span<const float> power, std::span<float> energies) {
  for (std::size_t m = 0; m < energies.size(); ++m) {
    float sum = 0.0f;
    for (std::size_t k = 0; k < power.size(); ++k) sum += filters[m * power.size() + k] * power[k];
    energies[m] = sum;
  }
}

FeatureMatrix fbank_mode(std::span<const float> input, const FbankConfig& config, float preemphasis,
                         std::span<const float> window) {
  std::vector<float> samples(input.begin(), input.end());
  if (!config.samples_normalized) {
    for (float& sample : samples) sample *= kInt16Scale;
  }
  FeatureMatrix result{0, config.num_mel_bins, {}};
  if (config.snip_edges) {
    result.rows = samples.size() < config.frame_length
                      ? 0
                      : (samples.size() - config.frame_length) / config.frame_shift + 1;
  } else {
    result.rows = (samples.size() + config.frame_shift - 1) / config.frame_shift;
  }
  if (result.rows == 0) return result;

  const std::size_t fft_size = power_of_two_at_least(config.frame_length);
  const std::vector<float> filters =
      mel_filterbank(config.num_mel_bins, fft_size, config.sample_rate, config.low_freq,
                     config.high_freq.value_or(static_cast<float>(config.sample_rate) / 2.0f));
  ComplexFft fft(fft_size);
  std::vector<float> frame(config.frame_length);
  std::vector<float> power(fft_size / 2 + 1);
  result.values.resize(result.rows * result.columns);
  for (std::size_t i = 0; i < result.rows; ++i) {
    const std::size_t start = i * config.frame_shift;
    for (std::size_t j = 0; j < frame.size(); ++j) {
      frame[j] = start + j < samples.size() ? samples[start + j] : 0.0f;
    }
    for (std::size_t j = frame.size() - 1; j >= 1; --j) frame[j] -= preemphasis * frame[j - 1];
    frame[0] *= 1.0f - preemphasis;
    for (std::size_t j = 0; j < frame.size(); ++j) frame[j] *= window[j];
    fft.power(frame, power);
    const std::span<float> row(result.values.data() + i * result.columns, result.columns);
    apply_filters(filters, power, row);
    for (float& value : row) value = std::log(std::max(value, kFbankFloor));
  }
  return result;
}

FeatureMatrix spectrogram_mode(std::span<const float> samples, const FbankConfig& config,
                               std::span<const float> window) {
  FeatureMatrix result{0, config.num_mel_bins, {}};
  if (samples.size() < config.frame_length) return result;
  result.rows = (samples.size() - config.frame_length) / config.frame_shift + 1;

  const std::size_t fft_size = config.frame_length;
  const std::vector<float> filters =
      mel_filterbank(config.num_mel_bins, fft_size, config.sample_rate, config.low_freq,
                     config.high_freq.value_or(static_cast<float>(config.sample_rate) / 2.0f));
  ComplexFft fft(fft_size);
  std::vector<float> frame(config.frame_length);
  std::vector<float> power(fft_size / 2 + 1);
  result.values.resize(result.rows * result.columns);
  for (std::size_t i = 0; i < result.rows; ++i) {
    const float* start = samples.data() + i * config.frame_shift;
    for (std::size_t j = 0; j < frame.size(); ++j) frame[j] = start[j] * window[j];
    fft.power(frame, power);
    const std::span<float> row(result.values.data() + i * result.columns, result.columns);
    apply_filters(filters, power, row);
    for (float& value : row) value = std::log(std::clamp(value, kSpectrogramFloor, kSpectrogramCeiling));
  }
  return result;
}

}  // namespace

WrapResult<std::vector<float>> make_window(std::size_t length, bool hann_window) {
  if (length == 0)
    return WrapError::config("invalid feature configuration: a window needs at least 1 sample");
  if (!hann_window && length < 2) {
    return WrapError::config("invalid feature configuration: a Hamming window needs at least 2 samples");
  }
  std::vector<float> weights(length);
  for (std::size_t i = 0; i < length; ++i) {
    const auto index = static_cast<float>(i);
    if (hann_window) {
      weights[i] = 0.5f * (1.0f - std::cos(kTwoPi * index / static_cast<float>(length)));
    } else {
      weights[i] = 0.54f - 0.46f * std::cos(kTwoPi * index / static_cast<float>(length - 1));
    }
  }
  return weights;
}

std::vector<float> mel_filterbank(std::size_t mel_count, std::size_t fft_size, std::uint32_t sample_rate,
                                  float low_freq, float high_freq) {
  const std::size_t bins = fft_size / 2 + 1;
  const float low_mel = mel_of(low_freq);
  const float high_mel = mel_of(high_freq);
  const float step = (high_mel - low_mel) / static_cast<float>(mel_count + 1);
  std::vector<float> edges(mel_count + 2);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    edges[i] = hz_of(low_mel + static_cast<float>(i) * step) * static_cast<float>(fft_size) /
               static_cast<float>(sample_rate);
  }
  std::vector<float> weights(mel_count * bins, 0.0f);
  for (std::size_t m = 0; m < mel_count; ++m) {
    const float left = edges[m];
    const float centre = edges[m + 1];
    const float right = edges[m + 2];
    for (std::size_t k = 0; k < bins; ++k) {
      const auto bin = static_cast<float>(k);
      float weight = 0.0f;
      if (left < bin && bin < centre) {
        weight = (bin - left) / (centre - left);
      } else if (centre <= bin && bin < right) {
        weight = (right - bin) / (right - centre);
      }
      weights[m * bins + k] = weight;
    }
  }
  return weights;
}

WrapResult<FeatureMatrix> compute_fbank(std::span<const float> samples, const FbankConfig& config) {
  if (auto refused = check_config(config)) return *refused;
  auto window = make_window(config.frame_length, config.hann_window);
  if (!window) return window.error();
  if (config.preemphasis) return fbank_mode(samples, config, *config.preemphasis, window.value());
  return spectrogram_mode(samples, config, window.value());
}

}  // namespace quorvel::onnx
