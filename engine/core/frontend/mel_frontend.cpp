#include "core/frontend/mel_frontend.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/frontend/float_gemm.h"
#include "core/frontend/frontend_status.h"
#include "core/frontend/mel_normalize.h"
#include "core/frontend/mel_tables.h"
#include "core/frontend/recursive_fft.h"

namespace zelcor {

namespace {

constexpr float log_offset_f = 0x1p-24f;
constexpr double log_offset = 0x1p-24;
constexpr double log10_floor = 1e-10;

bool is_power_of_two(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

bool reflects(const MelFrontendConfig& config) {
  return config.pad_mode != "none" && config.pad_mode != "constant";
}

struct FramePlan {
  size_t frames;
  size_t n_out;  // output frames
};

std::optional<FramePlan> plan_frames(const MelFrontendConfig& config, uint64_t n_samples,
                                     int32_t n_frames_wanted) {
  const uint64_t hop = static_cast<uint64_t>(config.hop_length);
  uint64_t frames = 0;
  if (config.pad_mode == "none") {
    const uint64_t window = static_cast<uint64_t>(config.win_length);
    if (n_samples < window) return std::nullopt;
    frames = (n_samples - window) / hop + 1;
  } else {
    frames = config.frames_ceil ? (n_samples + hop - 1) / hop : n_samples / hop + 1;
    if (frames < 2) return std::nullopt;
    if (reflects(config) && n_samples < static_cast<uint64_t>(config.n_fft) / 2 + 1) return std::nullopt;
  }
  if (frames > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;

  FramePlan plan{static_cast<size_t>(frames), static_cast<size_t>(frames)};
  if (uses_log10(mel_normalization(config))) {
    const int64_t n_out = n_frames_wanted > 0 ? n_frames_wanted : static_cast<int64_t>(frames) - 1;
    if (n_out < 1 || static_cast<uint64_t>(n_out) > frames) return std::nullopt;
    plan.n_out = static_cast<size_t>(n_out);
  }
  return plan;
}

template <typename T>
std::vector<T> pre_emphasize(const float* samples, size_t n, float coefficient) {
  std::vector<T> y(samples, samples + n);
  if (coefficient == 0.0f) return y;
  const T c = static_cast<T>(coefficient);
  for (size_t i = 1; i < n; ++i) y[i] = static_cast<T>(samples[i]) - c * static_cast<T>(samples[i - 1]);
  return y;
}

// `front` samples before and `back` after y: zeros, or y mirrored about its first and
// last samples without repeating them.
template <typename T>
std::vector<T> pad(const std::vector<T>& y, size_t front, size_t back, bool reflect) {
  std::vector<T> padded(front + y.size() + back, T(0));
  std::copy(y.begin(), y.end(), padded.begin() + static_cast<std::ptrdiff_t>(front));
  if (reflect) {
    const size_t n = y.size();
    for (size_t i = 0; i < front; ++i) padded[front - 1 - i] = y[i + 1];
    for (size_t i = 0; i < back; ++i) padded[front + n + i] = y[n - 2 - i];
  }
  return padded;
}

size_t resolve_threads(int32_t requested, size_t frames) {
  size_t threads = 0;
  if (requested > 0) {
    threads = static_cast<size_t>(requested);
  } else {
    threads = std::max<size_t>(1, std::min<size_t>(8, std::thread::hardware_concurrency()));
  }
  return std::min(threads, std::max<size_t>(frames, 1));
}

// Worker w handles frames w, w + threads, ...; the calling thread is worker 0.
template <typename Work>
void run_workers(size_t threads, const Work& work) {
  std::vector<std::jthread> helpers;
  helpers.reserve(threads - 1);
  for (size_t w = 1; w < threads; ++w) helpers.emplace_back([&work, w] { work(w); });
  work(0);
}

}  // namespace

MelFrontend::MelFrontend(MelFrontendConfig config)
    : config_(std::move(config)), n_bins_(config_.n_fft / 2 + 1) {
  if (const std::string error = mel_frontend_config_error(config_); !error.empty())
    throw std::invalid_argument(error);
  window_samples_ = build_mel_window(config_);
  filterbank_ = config_.mel_filterbank.empty() ? slaney_filterbank(config_) : config_.mel_filterbank;
  if (is_power_of_two(config_.n_fft)) {
    fft_ = std::make_unique<RealFft>(static_cast<size_t>(config_.n_fft));
  } else {
    cos_table_ = cosine_table(config_.n_fft);
    sin_table_ = sine_table(config_.n_fft);
  }
}

int32_t MelFrontend::compute(const float* samples, uint64_t n_samples, std::vector<float>& features,
                             int32_t& n_mels_out, int32_t& n_frames_out, int32_t n_threads,
                             int32_t n_frames_wanted) const {
  if (samples == nullptr) return frontend_status::invalid_argument;
  const std::optional<FramePlan> plan = plan_frames(config_, n_samples, n_frames_wanted);
  if (!plan) return frontend_status::invalid_argument;
  const size_t n = static_cast<size_t>(n_samples);
  const size_t half = static_cast<size_t>(config_.n_fft) / 2;
  const size_t threads = resolve_threads(n_threads, plan->frames);

  std::vector<float> log_mel;
  if (fft_) {
    const std::vector<double> y = pre_emphasize<double>(samples, n, config_.pre_emphasis);
    const bool none = config_.pad_mode == "none";
    const std::vector<double> padded =
        none ? pad(y, 0, static_cast<size_t>(config_.n_fft - config_.win_length), false)
             : pad(y, half, half, reflects(config_));
    log_mel = power_spectrum_log_mel(padded, plan->frames, threads);
  } else {
    const std::vector<float> y = pre_emphasize<float>(samples, n, config_.pre_emphasis);
    log_mel = recursive_fft_log_mel(pad(y, half, half, reflects(config_)), plan->frames, threads);
  }

  features = normalize_log_mel(std::move(log_mel), plan->frames, plan->n_out, n_samples, config_);
  n_mels_out = config_.num_mels;
  n_frames_out = static_cast<int32_t>(features.size() / static_cast<size_t>(config_.num_mels));
  return frontend_status::ok;
}

std::vector<float> MelFrontend::power_spectrum_log_mel(const std::vector<double>& padded, size_t frames,
                                                       size_t threads) const {
  const size_t n_fft = static_cast<size_t>(config_.n_fft);
  const size_t bins = static_cast<size_t>(n_bins_);
  const size_t hop = static_cast<size_t>(config_.hop_length);
  std::vector<float> power(frames * bins);

  struct Scratch {
    std::vector<double> frame;
    std::vector<std::complex<double>> spectrum;
    std::vector<std::complex<double>> fft;
  };
  std::vector<Scratch> scratch(threads);
  for (Scratch& s : scratch) {
    s.frame.resize(n_fft);
    s.spectrum.resize(bins);
    s.fft.resize(fft_->scratch_size());
  }

  run_workers(threads, [&](size_t w) {
    Scratch& s = scratch[w];
    for (size_t t = w; t < frames; t += threads) {
      const double* source = padded.data() + t * hop;
      for (size_t i = 0; i < n_fft; ++i) s.frame[i] = source[i] * window_samples_[i];
      fft_->transform(s.frame.data(), s.spectrum.data(), s.fft.data());
      float* row = power.data() + t * bins;
      for (size_t k = 0; k < bins; ++k) row[k] = static_cast<float>(std::norm(s.spectrum[k]));
    }
  });

  const size_t mels = static_cast<size_t>(config_.num_mels);
  std::vector<float> mel(mels * frames);
  multiply_by_transposed(filterbank_.data(), power.data(), mel.data(), mels, frames, bins);

  const bool log10_mode = uses_log10(mel_normalization(config_));
  const float floor = config_.log_floor;
  for (float& v : mel) {
    if (log10_mode) {
      v = static_cast<float>(std::log10(std::max(static_cast<double>(v), log10_floor)));
    } else if (floor > 0.0f) {
      v = std::log(std::max(v, floor));
    } else {
      v = std::log(v + log_offset_f);
    }
  }
  return mel;
}

std::vector<float> MelFrontend::recursive_fft_log_mel(const std::vector<float>& padded, size_t frames,
                                                      size_t threads) const {
  const size_t n_fft = static_cast<size_t>(config_.n_fft);
  const size_t bins = static_cast<size_t>(n_bins_);
  const size_t hop = static_cast<size_t>(config_.hop_length);
  const size_t mels = static_cast<size_t>(config_.num_mels);
  const bool log10_mode = uses_log10(mel_normalization(config_));
  std::vector<float> log_mel(mels * frames);

  struct Scratch {
    std::vector<float> frame;
    std::vector<std::complex<float>> spectrum;
    std::vector<float> power;
  };
  std::vector<Scratch> scratch(threads);
  for (Scratch& s : scratch) {
    s.frame.resize(2 * n_fft);
    s.spectrum.resize(4 * n_fft);
    s.power.resize(bins);
  }

  run_workers(threads, [&](size_t w) {
    Scratch& s = scratch[w];
    for (size_t t = w; t < frames; t += threads) {
      const float* source = padded.data() + t * hop;
      for (size_t i = 0; i < n_fft; ++i) s.frame[i] = static_cast<float>(source[i] * window_samples_[i]);
      recursive_fft(s.frame.data(), n_fft, cos_table_.data(), sin_table_.data(), n_fft, s.spectrum.data());
      for (size_t k = 0; k < bins; ++k) {
        const std::complex<float> x = s.spectrum[k];
        s.power[k] = x.real() * x.real() + x.imag() * x.imag();
      }
      for (size_t j = 0; j < mels; ++j) {
        const float* filter = filterbank_.data() + j * bins;
        double energy = 0.0;
        for (size_t k = 0; k < bins; ++k) energy += static_cast<double>(filter[k]) * s.power[k];
        const double value =
            log10_mode ? std::log10(std::max(energy, log10_floor)) : std::log(energy + log_offset);
        log_mel[j * frames + t] = static_cast<float>(value);
      }
    }
  });
  return log_mel;
}

}  // namespace zelcor
