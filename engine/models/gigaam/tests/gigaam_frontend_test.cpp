// The log-mel front end against a double-precision reference: a plain DFT of each windowed frame,
// the filterbank product and the clamped logarithm.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "gigaam_fixture.h"
#include "gigaam_test_support.h"
#include "models/gigaam/gigaam_frontend.h"
#include "models/gigaam/gigaam_model.h"
#include "zelcor.h"

namespace zelcor::gigaam::test {
namespace {

std::vector<std::complex<double>> naive_dft(const std::vector<double>& x) {
  const size_t n = x.size();
  std::vector<std::complex<double>> out(n);
  for (size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < n; ++i)
      sum += x[i] * std::polar(1.0, -2.0 * std::numbers::pi * double(i * k % n) / double(n));
    out[k] = sum;
  }
  return out;
}

// num_mels x frames, mel-major.
std::vector<double> reference_mel(const GigaamFrontend& fe, const std::vector<float>& samples) {
  const int frames = (static_cast<int>(samples.size()) - fe.win_length) / fe.hop_length + 1;
  std::vector<double> out(static_cast<size_t>(fe.num_mels) * frames);
  for (int t = 0; t < frames; ++t) {
    std::vector<double> buffer(static_cast<size_t>(fe.n_fft), 0.0);
    for (int i = 0; i < fe.win_length; ++i)
      buffer[i] = double(samples[size_t(t * fe.hop_length + i)]) * fe.window[i];
    const auto bins = naive_dft(buffer);
    for (int m = 0; m < fe.num_mels; ++m) {
      double e = 0.0;
      for (int k = 0; k < fe.n_bins; ++k) e += fe.filterbank[size_t(m * fe.n_bins + k)] * std::norm(bins[k]);
      out[size_t(m) * frames + t] = std::log(std::clamp(e, 1e-9, 1e9));
    }
  }
  return out;
}

fixture::GigaamFixtureSpec spec_with_fft(uint32_t n_fft, uint32_t win_length) {
  fixture::GigaamFixtureSpec spec;
  spec.n_fft = n_fft;
  spec.win_length = win_length;
  return spec;
}

class FrontendSizes : public ::testing::TestWithParam<std::pair<uint32_t, uint32_t>> {};

TEST_P(FrontendSizes, FftEqualsAPlainDft) {
  const auto [n_fft, win] = GetParam();
  LoadedModel m(fixture::make_gigaam_fixture(spec_with_fft(n_fft, win)));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const GigaamFrontend& fe = static_cast<const GigaamModel*>(m.model)->frontend;
  const std::vector<float> signal = noise_audio(n_fft, 11, 1.0f);
  std::vector<float> x(2 * n_fft);
  std::copy(signal.begin(), signal.end(), x.begin());
  std::vector<std::complex<float>> out(4 * n_fft);
  gigaam_fft(fe, x.data(), out.data());
  const auto expected = naive_dft(std::vector<double>(signal.begin(), signal.end()));
  double peak = 0.0;
  for (const auto& v : expected) peak = std::max(peak, std::abs(v));
  for (size_t k = 0; k <= n_fft / 2; ++k) {
    EXPECT_LT(std::abs(std::complex<double>(out[k]) - expected[k]), 1e-5 * peak) << "bin " << k;
  }
}

TEST_P(FrontendSizes, LogMelEqualsTheReference) {
  const auto [n_fft, win] = GetParam();
  LoadedModel m(fixture::make_gigaam_fixture(spec_with_fft(n_fft, win)));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const GigaamFrontend& fe = static_cast<const GigaamModel*>(m.model)->frontend;
  // Noise with a stretch of digital silence, which meets the lower clamp.
  std::vector<float> audio = noise_audio(8000, 5);
  std::fill(audio.begin() + 3000, audio.begin() + 4500, 0.0f);
  std::vector<float> mel;
  int32_t frames = 0;
  ASSERT_EQ(compute_gigaam_mel(fe, audio.data(), static_cast<int>(audio.size()), mel, frames, 2), ZELCOR_OK);
  ASSERT_EQ(frames, (8000 - static_cast<int>(win)) / 160 + 1);
  const std::vector<double> expected = reference_mel(fe, audio);
  ASSERT_EQ(mel.size(), expected.size());
  for (size_t i = 0; i < mel.size(); ++i) EXPECT_NEAR(mel[i], expected[i], 2e-3) << "value " << i;
}

INSTANTIATE_TEST_SUITE_P(Fft, FrontendSizes,
                         ::testing::Values(std::pair<uint32_t, uint32_t>{400, 400},
                                           std::pair<uint32_t, uint32_t>{512, 400}),
                         [](const auto& info) { return "n_fft_" + std::to_string(info.param.first); });

TEST(GigaamFrontend, FrameCountsAndTheShortInputRefusal) {
  LoadedModel m(fixture::make_gigaam_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const GigaamFrontend& fe = static_cast<const GigaamModel*>(m.model)->frontend;
  struct Case {
    int samples;
    int status;
    int frames;
  };
  for (const Case c : {Case{399, ZELCOR_ERR_INVALID_ARGUMENT, 0}, Case{400, ZELCOR_OK, 1},
                       Case{559, ZELCOR_OK, 1}, Case{560, ZELCOR_OK, 2}, Case{16000, ZELCOR_OK, 98}}) {
    const std::vector<float> audio = noise_audio(static_cast<size_t>(c.samples), 2);
    std::vector<float> mel;
    int32_t frames = -1;
    EXPECT_EQ(compute_gigaam_mel(fe, audio.data(), c.samples, mel, frames, 1), c.status) << c.samples;
    if (c.status == ZELCOR_OK) {
      EXPECT_EQ(frames, c.frames) << c.samples;
      EXPECT_EQ(mel.size(), static_cast<size_t>(16 * c.frames));
    }
  }
}

TEST(GigaamFrontend, WorkerCountDoesNotChangeTheFeatures) {
  LoadedModel m(fixture::make_gigaam_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const GigaamFrontend& fe = static_cast<const GigaamModel*>(m.model)->frontend;
  const std::vector<float> audio = noise_audio(24000, 9);
  std::vector<float> one;
  std::vector<float> four;
  int32_t frames_one = 0;
  int32_t frames_four = 0;
  ASSERT_EQ(compute_gigaam_mel(fe, audio.data(), 24000, one, frames_one, 1), ZELCOR_OK);
  ASSERT_EQ(compute_gigaam_mel(fe, audio.data(), 24000, four, frames_four, 4), ZELCOR_OK);
  EXPECT_EQ(frames_one, frames_four);
  EXPECT_EQ(one, four);
}

TEST(GigaamFrontend, AudioShorterThanOneWindowFailsTheRunWithoutAMessage) {
  LoadedModel m(fixture::make_gigaam_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<float> audio = noise_audio(399, 1);
  LogCapture log;
  EXPECT_EQ(zelcor_run(m.session, audio.data(), 399, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace zelcor::gigaam::test
