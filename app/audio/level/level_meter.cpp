#include "audio/level/level_meter.h"

#include <kiss_fft.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>

namespace quorvel::audio {

struct LevelMeter::Fft {
  explicit Fft(std::size_t size)
      : config(kiss_fft_alloc(static_cast<int>(size), 0, nullptr, nullptr)), input(size), output(size) {
    if (config == nullptr) throw std::bad_alloc();
  }
  ~Fft() { kiss_fft_free(config); }
  Fft(const Fft&) = delete;
  Fft& operator=(const Fft&) = delete;

  kiss_fft_cfg config;
  // Working storage of the transform, reused for every analysis.
  mutable std::vector<kiss_fft_cpx> input;
  mutable std::vector<kiss_fft_cpx> output;
};

namespace {

// Spectrum bin of frequency `hz`, truncated toward zero.
std::size_t bin_of(float hz, std::size_t size, std::uint32_t rate) {
  return static_cast<std::size_t>(hz * static_cast<float>(size) / static_cast<float>(rate));
}

std::vector<LevelBand> band_table(std::size_t size, std::uint32_t rate) {
  const float nyquist = static_cast<float>(rate) / 2.0f;
  const float low = std::min(400.0f, nyquist);
  const float high = std::min(4000.0f, nyquist);
  const float span = high - low;
  const std::size_t half = size / 2;
  std::vector<LevelBand> bands(kLevelBands);
  for (std::size_t j = 0; j < kLevelBands; ++j) {
    const float from = static_cast<float>(j) / static_cast<float>(kLevelBands);
    const float to = static_cast<float>(j + 1) / static_cast<float>(kLevelBands);
    const std::size_t start_bin = bin_of(low + from * from * span, size, rate);
    const std::size_t end_bin = bin_of(low + to * to * span, size, rate);
    bands[j].first = std::min(half, start_bin);
    bands[j].end = std::min(half, end_bin > start_bin ? end_bin : start_bin + 1);
  }
  return bands;
}

// -68 dB and below show 0, about -38.8 dB and above show 1.
float display_level(float decibels) {
  const float a = std::clamp((decibels + 68.0f) / 38.0f, 0.0f, 1.0f);
  return std::clamp(std::pow(1.3f * a, 0.7f), 0.0f, 1.0f);
}

}  // namespace

std::size_t LevelMeter::analysis_size_for(std::uint32_t sample_rate) {
  const long target = std::lround(static_cast<double>(sample_rate) / 30.0);
  constexpr std::array<long, 4> kSizes{256, 512, 1024, 2048};
  long best = kSizes[0];
  for (long size : kSizes) {
    if (std::labs(target - size) < std::labs(target - best)) best = size;
  }
  return static_cast<std::size_t>(best);
}

LevelMeter::LevelMeter(std::uint32_t sample_rate, LevelCallback callback)
    : size_(analysis_size_for(sample_rate)),
      callback_(std::move(callback)),
      window_(size_),
      bands_(band_table(size_, sample_rate)),
      fft_(std::make_unique<Fft>(size_)) {
  const float n = static_cast<float>(size_);
  for (std::size_t i = 0; i < size_; ++i) {
    window_[i] = 0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / n));
  }
  buffer_.reserve(2 * size_);
}

LevelMeter::~LevelMeter() = default;

void LevelMeter::feed(std::span<const float> samples) {
  buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  if (buffer_.size() < size_) return;
  std::vector<float> levels = analyse();
  buffer_.clear();
  if (callback_) callback_(std::move(levels));
}

std::vector<float> LevelMeter::analyse() const {
  const float n = static_cast<float>(size_);
  float sum = 0.0f;
  for (std::size_t i = 0; i < size_; ++i) sum += buffer_[i];
  const float mean = sum / n;
  for (std::size_t i = 0; i < size_; ++i)
    fft_->input[i] = kiss_fft_cpx{(buffer_[i] - mean) * window_[i], 0.0f};
  kiss_fft(fft_->config, fft_->input.data(), fft_->output.data());

  std::vector<float> levels(kLevelBands, 0.0f);
  for (std::size_t j = 0; j < kLevelBands; ++j) {
    const LevelBand& band = bands_[j];
    if (!(band.first < band.end && band.end <= size_ / 2)) continue;
    float power = 0.0f;
    for (std::size_t k = band.first; k < band.end; ++k) {
      const kiss_fft_cpx bin = fft_->output[k];
      power += bin.r * bin.r + bin.i * bin.i;
    }
    power /= static_cast<float>(band.end - band.first);
    const float decibels = power > 1e-12f ? 20.0f * std::log10(std::sqrt(power) / n) : -80.0f;
    levels[j] = display_level(decibels);
  }
  for (std::size_t j = 1; j + 1 < kLevelBands; ++j) {
    levels[j] = 0.15f * levels[j - 1] + 0.7f * levels[j] + 0.15f * levels[j + 1];
  }
  return levels;
}

}  // namespace quorvel::audio
