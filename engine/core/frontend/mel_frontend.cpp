#include "core/frontend/mel_frontend.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/batch/thread_rules.h"
#include "core/frontend/frontend_status.h"
#include "core/frontend/mel_normalize.h"
#include "core/frontend/mel_tables.h"

namespace zelcor {

namespace {

constexpr float log_offset_f = 0x1p-24f;
constexpr double log_offset = 0x1p-24;
constexpr double log10_floor = 1e-10;
constexpr size_t tile = BandedFilterbank::tile;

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

size_t resolve_threads(int32_t requested, size_t frames) {
  size_t threads = 0;
  if (requested > 0) {
    threads = static_cast<size_t>(requested);
  } else {
    threads = static_cast<size_t>(std::min(8, hardware_threads()));
  }
  return std::min(threads, std::max<size_t>(frames, 1));
}

// Worker w of `threads` takes frames [frames w / threads, frames (w + 1) / threads): one
// contiguous block each, so that workers write disjoint runs of every band row. The calling
// thread is worker 0.
template <typename Work>
void run_workers(size_t threads, size_t frames, const Work& work) {
  const auto block_start = [&](size_t w) { return frames * w / threads; };
  std::vector<std::jthread> helpers;
  helpers.reserve(threads - 1);
  for (size_t w = 1; w < threads; ++w)
    helpers.emplace_back([&, w] { work(block_start(w), block_start(w + 1)); });
  work(block_start(0), block_start(1));
}

// Frames [begin, end) in tiles. For each tile the padded samples its frames cover are built,
// `power_of(frame, column)` writes the power spectrum of the frame starting at `frame` into
// column f of a bins x tile matrix, and each band's energies of the tile go through `log_of`
// into their run of the band's row of log_mel (bands x frames).
template <typename Sum, typename T, typename Power, typename Log>
void project_frames(const BandedFilterbank& bands, const PaddedSignal<T>& padded, size_t n_fft, size_t hop,
                    size_t bins, size_t begin, size_t end, size_t frames, float* log_mel,
                    const Power& power_of, const Log& log_of) {
  // Frames that overlap or touch share one fill of the samples they cover; frames farther apart than
  // a window are filled one by one, so that no buffer grows with the hop.
  const bool apart = hop > n_fft;
  const size_t stride = apart ? n_fft : hop;
  std::vector<T> signal((tile - 1) * stride + n_fft);
  std::vector<float> power(bins * tile, 0.0f);
  Sum sums[tile];
  for (size_t first = begin; first < end; first += tile) {
    const size_t width = std::min(tile, end - first);
    if (apart) {
      for (size_t f = 0; f < width; ++f) padded.fill((first + f) * hop, n_fft, signal.data() + f * stride);
    } else {
      padded.fill(first * hop, (width - 1) * hop + n_fft, signal.data());
    }
    for (size_t f = 0; f < width; ++f) power_of(signal.data() + f * stride, power.data() + f);
    for (size_t j = 0; j < bands.bands(); ++j) {
      bands.project(j, power.data(), sums);
      float* row = log_mel + j * frames + first;
      for (size_t f = 0; f < width; ++f) row[f] = log_of(sums[f]);
    }
  }
}

}  // namespace

MelFrontend::MelFrontend(MelFrontendConfig config)
    : config_(std::move(config)), n_bins_(config_.n_fft / 2 + 1) {
  if (const std::string error = mel_frontend_config_error(config_); !error.empty())
    throw std::invalid_argument(error);
  window_samples_ = build_mel_window(config_);
  bands_ = std::make_unique<BandedFilterbank>(
      config_.mel_filterbank.empty() ? slaney_filterbank(config_) : config_.mel_filterbank,
      static_cast<size_t>(config_.num_mels), static_cast<size_t>(n_bins_));
  const size_t n_fft = static_cast<size_t>(config_.n_fft);
  if (is_power_of_two(config_.n_fft)) {
    fft_ = std::make_unique<RealFft>(n_fft);
  } else {
    recursive_fft_ = std::make_unique<RecursiveFft>(n_fft, cosine_table(config_.n_fft).data(),
                                                    sine_table(config_.n_fft).data(), n_fft);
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
  const size_t mels = static_cast<size_t>(config_.num_mels);
  const size_t frames = plan->frames;
  const bool reflect = reflects(config_);

  features.resize(mels * frames);
  float* log_mel = features.data();
  if (fft_) {
    const bool none = config_.pad_mode == "none";
    const PaddedSignal<double> padded(samples, n, config_.pre_emphasis, none ? 0 : half, reflect);
    run_workers(threads, frames,
                [&](size_t begin, size_t end) { fft_log_mel(padded, begin, end, frames, log_mel); });
  } else {
    const PaddedSignal<float> padded(samples, n, config_.pre_emphasis, half, reflect);
    run_workers(threads, frames, [&](size_t begin, size_t end) {
      recursive_fft_log_mel(padded, begin, end, frames, log_mel);
    });
  }
  normalize_log_mel(features, frames, plan->n_out, n_samples, config_);
  n_mels_out = config_.num_mels;
  n_frames_out = static_cast<int32_t>(features.size() / mels);
  return frontend_status::ok;
}

void MelFrontend::fft_log_mel(const PaddedSignal<double>& padded, size_t begin, size_t end, size_t frames,
                              float* log_mel) const {
  const size_t n_fft = static_cast<size_t>(config_.n_fft);
  const size_t bins = static_cast<size_t>(n_bins_);
  const size_t hop = static_cast<size_t>(config_.hop_length);
  const bool log10_mode = uses_log10(mel_normalization(config_));
  const float floor = config_.log_floor;

  std::vector<double> frame(n_fft);
  std::vector<std::complex<double>> spectrum(bins);
  std::vector<std::complex<double>> scratch(fft_->scratch_size());
  const double* window = window_samples_.data();
  const auto power_of = [&](const double* source, float* column) {
    double* windowed = frame.data();
    for (size_t i = 0; i < n_fft; ++i) windowed[i] = source[i] * window[i];
    fft_->transform(frame.data(), spectrum.data(), scratch.data());
    for (size_t k = 0; k < bins; ++k) {
      const double re = spectrum[k].real();
      const double im = spectrum[k].imag();
      column[k * tile] = static_cast<float>(re * re + im * im);
    }
  };
  const auto log_of = [&](float v) {
    if (log10_mode) return static_cast<float>(std::log10(std::max(static_cast<double>(v), log10_floor)));
    if (floor > 0.0f) return std::log(std::max(v, floor));
    return std::log(v + log_offset_f);
  };
  project_frames<float>(*bands_, padded, n_fft, hop, bins, begin, end, frames, log_mel, power_of, log_of);
}

void MelFrontend::recursive_fft_log_mel(const PaddedSignal<float>& padded, size_t begin, size_t end,
                                        size_t frames, float* log_mel) const {
  const size_t n_fft = static_cast<size_t>(config_.n_fft);
  const size_t bins = static_cast<size_t>(n_bins_);
  const size_t hop = static_cast<size_t>(config_.hop_length);
  const bool log10_mode = uses_log10(mel_normalization(config_));

  std::vector<float> frame(n_fft);
  std::vector<float> re(n_fft);
  std::vector<float> im(n_fft);
  const double* window = window_samples_.data();
  const auto power_of = [&](const float* source, float* column) {
    float* windowed = frame.data();
    for (size_t i = 0; i < n_fft; ++i) windowed[i] = static_cast<float>(source[i] * window[i]);
    recursive_fft_->transform(frame.data(), re.data(), im.data());
    for (size_t k = 0; k < bins; ++k) column[k * tile] = re[k] * re[k] + im[k] * im[k];
  };
  const auto log_of = [&](double energy) {
    return static_cast<float>(log10_mode ? std::log10(std::max(energy, log10_floor))
                                         : std::log(energy + log_offset));
  };
  project_frames<double>(*bands_, padded, n_fft, hop, bins, begin, end, frames, log_mel, power_of, log_of);
}

}  // namespace zelcor
