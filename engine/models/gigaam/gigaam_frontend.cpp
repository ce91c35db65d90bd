#include "models/gigaam/gigaam_frontend.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

#include <ggml-backend.h>

#include "core/batch/thread_rules.h"
#include "core/frontend/float_gemm.h"
#include "core/frontend/recursive_fft.h"
#include "zelcor.h"

namespace zelcor::gigaam {
namespace {

constexpr float kLogFloor = 1e-9f;
constexpr float kLogCeiling = 1e9f;

void read_tensor(const ggml_tensor* tensor, std::vector<float>& out) {
  out.resize(static_cast<size_t>(ggml_nelements(tensor)));
  ggml_backend_tensor_get(tensor, out.data(), 0, out.size() * sizeof(float));
}

// Power spectra of frames k, k + step, ... into `powers` (frames rows of n_bins).
void power_frames(const GigaamFrontend& fe, const float* samples, int32_t frames, int first, int step,
                  float* powers) {
  const size_t n_fft = static_cast<size_t>(fe.n_fft);
  std::vector<float> buffer(2 * n_fft);
  std::vector<std::complex<float>> spectrum(4 * n_fft);
  for (int32_t t = first; t < frames; t += step) {
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    const float* frame = samples + static_cast<size_t>(t) * static_cast<size_t>(fe.hop_length);
    for (int32_t i = 0; i < fe.win_length; ++i)
      buffer[static_cast<size_t>(i)] = frame[i] * fe.window[static_cast<size_t>(i)];
    gigaam_fft(fe, buffer.data(), spectrum.data());
    float* row = powers + static_cast<size_t>(t) * static_cast<size_t>(fe.n_bins);
    for (int32_t k = 0; k < fe.n_bins; ++k) {
      const std::complex<float> v = spectrum[static_cast<size_t>(k)];
      row[k] = v.real() * v.real() + v.imag() * v.imag();
    }
  }
}

}  // namespace

void init_gigaam_frontend(const GigaamHParams& hp, const GigaamWeights& w, GigaamFrontend& fe) {
  fe.n_bins = hp.n_fft / 2 + 1;
  fe.num_mels = hp.num_mels;
  fe.n_fft = hp.n_fft;
  fe.win_length = hp.win_length;
  fe.hop_length = hp.hop_length;
  read_tensor(w.window, fe.window);
  read_tensor(w.mel_filterbank, fe.filterbank);
  fe.fft_cos.resize(static_cast<size_t>(hp.n_fft));
  fe.fft_sin.resize(static_cast<size_t>(hp.n_fft));
  for (int32_t i = 0; i < hp.n_fft; ++i) {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(hp.n_fft);
    fe.fft_cos[static_cast<size_t>(i)] = static_cast<float>(std::cos(angle));
    fe.fft_sin[static_cast<size_t>(i)] = static_cast<float>(std::sin(angle));
  }
}

void gigaam_fft(const GigaamFrontend& fe, float* x, std::complex<float>* out) {
  const size_t n = static_cast<size_t>(fe.n_fft);
  recursive_fft(x, n, fe.fft_cos.data(), fe.fft_sin.data(), n, out);
}

int compute_gigaam_mel(const GigaamFrontend& fe, const float* samples, int n, std::vector<float>& out,
                       int32_t& frames, int n_threads) {
  frames = 0;
  if (samples == nullptr || n < fe.win_length || fe.win_length < 1) return ZELCOR_ERR_INVALID_ARGUMENT;
  frames = (n - fe.win_length) / fe.hop_length + 1;

  const int requested = n_threads < 1 ? resolve_n_threads(8) : n_threads;
  const int workers = std::max(1, std::min(requested, static_cast<int>(frames)));
  std::vector<float> powers(static_cast<size_t>(frames) * static_cast<size_t>(fe.n_bins));
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(static_cast<size_t>(workers - 1));
    for (int k = 1; k < workers; ++k) {
      helpers.emplace_back([&, k] { power_frames(fe, samples, frames, k, workers, powers.data()); });
    }
    power_frames(fe, samples, frames, 0, workers, powers.data());
  }

  out.resize(static_cast<size_t>(fe.num_mels) * static_cast<size_t>(frames));
  multiply_by_transposed(fe.filterbank.data(), powers.data(), out.data(), static_cast<size_t>(fe.num_mels),
                         static_cast<size_t>(frames), static_cast<size_t>(fe.n_bins));
  for (float& v : out) v = std::log(std::clamp(v, kLogFloor, kLogCeiling));
  return ZELCOR_OK;
}

}  // namespace zelcor::gigaam
