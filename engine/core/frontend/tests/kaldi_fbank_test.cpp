#include "core/frontend/kaldi_fbank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "frontend_reference.h"
#include "test_signals.h"

namespace zelcor {
namespace {

// The parameters of the filterbank front ends that stack 7 frames every 6.
KaldiFbankConfig stacked_config() {
  KaldiFbankConfig config;
  config.n_mels = 80;
  config.sample_rate = 16000;
  config.frame_length = 400;
  config.frame_shift = 160;
  config.lfr_m = 7;
  config.lfr_n = 6;
  config.out_dim = 560;
  config.scale_to_int16 = true;
  return config;
}

KaldiFbankConfig single_frame_config() {
  KaldiFbankConfig config = stacked_config();
  config.lfr_m = 1;
  config.lfr_n = 1;
  config.out_dim = 80;
  return config;
}

KaldiFbankConfig with(KaldiFbankConfig config, const std::function<void(KaldiFbankConfig&)>& change) {
  change(config);
  return config;
}

TEST(KaldiFbankTest, FrameCountsFollowTheSamples) {
  const KaldiFbank fbank(single_frame_config());
  EXPECT_EQ(fbank.fft_size(), 512);
  struct Case {
    size_t samples;
    int32_t frames;
  };
  for (const Case c : {Case{0, 0}, Case{399, 0}, Case{400, 1}, Case{559, 1}, Case{560, 2}, Case{16000, 98}}) {
    std::vector<float> out(3, 1.0f);
    const std::vector<float> samples = test::sine_sweep(c.samples);
    EXPECT_EQ(fbank.compute(samples.data(), samples.size(), out), c.frames) << c.samples;
    EXPECT_EQ(out.size(), static_cast<size_t>(c.frames) * 80) << c.samples;
  }
  std::vector<float> out(3, 1.0f);
  EXPECT_EQ(fbank.compute(nullptr, 16000, out), 0);
  EXPECT_TRUE(out.empty());
}

TEST(KaldiFbankTest, StacksFramesAtTheLowerRate) {
  const std::vector<float> samples = test::sine_sweep(16000);
  std::vector<float> frames;
  ASSERT_EQ(KaldiFbank(single_frame_config()).compute(samples.data(), samples.size(), frames), 98);
  std::vector<float> stacked;
  ASSERT_EQ(KaldiFbank(with(stacked_config(), [](auto& c) { c.out_dim = 600; }))
                .compute(samples.data(), samples.size(), stacked),
            17);
  ASSERT_EQ(stacked.size(), 17u * 600u);

  const auto expect_row = [&](size_t row, const std::vector<size_t>& sources) {
    for (size_t l = 0; l < sources.size(); ++l)
      for (size_t band = 0; band < 80; ++band)
        ASSERT_EQ(stacked[row * 600 + l * 80 + band], frames[sources[l] * 80 + band])
            << "row " << row << " slot " << l << " band " << band;
    for (size_t d = 560; d < 600; ++d)
      ASSERT_EQ(stacked[row * 600 + d], 0.0f) << "row " << row << " pad " << d;
  };
  expect_row(0, {0, 0, 0, 0, 1, 2, 3});
  expect_row(1, {3, 4, 5, 6, 7, 8, 9});
  expect_row(16, {93, 94, 95, 96, 97, 97, 97});
}

TEST(KaldiFbankTest, ConstantSignalsSitAtTheLogFloor) {
  for (const bool scaled : {false, true}) {
    const KaldiFbank fbank(with(single_frame_config(), [&](auto& c) { c.scale_to_int16 = scaled; }));
    const std::vector<float> samples(4000, 0.25f);
    std::vector<float> out;
    ASSERT_EQ(fbank.compute(samples.data(), samples.size(), out), 23);
    for (const float v : out) ASSERT_EQ(v, std::log(FLT_EPSILON)) << "scaled " << scaled;
  }
}

TEST(KaldiFbankTest, CmvnShiftsAndScalesEveryRow) {
  const std::vector<float> samples = test::sine_sweep(8000);
  std::vector<float> raw;
  const int32_t rows = KaldiFbank(stacked_config()).compute(samples.data(), samples.size(), raw);
  ASSERT_GT(rows, 0);
  std::vector<float> shift(560), scale(560);
  for (size_t d = 0; d < 560; ++d) {
    shift[d] = -0.01f * static_cast<float>(d);
    scale[d] = 0.5f + 0.001f * static_cast<float>(d);
  }
  std::vector<float> corrected;
  const KaldiFbank fbank(with(stacked_config(), [&](auto& c) {
    c.apply_cmvn = true;
    c.cmvn_shift = shift;
    c.cmvn_scale = scale;
  }));
  ASSERT_EQ(fbank.compute(samples.data(), samples.size(), corrected), rows);
  for (size_t i = 0; i < raw.size(); ++i)
    ASSERT_EQ(corrected[i], (raw[i] + shift[i % 560]) * scale[i % 560]) << i;
}

TEST(KaldiFbankTest, MatchesNumpyReference) {
  ZELCOR_REQUIRE_SPEECH_TOOLS();
  std::vector<float> shift(560), scale(560);
  for (size_t d = 0; d < 560; ++d) {
    shift[d] = -8.0f - 0.003f * static_cast<float>(d);
    scale[d] = 0.2f + 0.0005f * static_cast<float>(d);
  }
  struct Case {
    std::string name;
    KaldiFbankConfig config;
  };
  const std::vector<Case> cases = {
      {"stacked, int16 scale", stacked_config()},
      {"stacked with CMVN", with(stacked_config(),
                                 [&](auto& c) {
                                   c.apply_cmvn = true;
                                   c.cmvn_shift = shift;
                                   c.cmvn_scale = scale;
                                 })},
      {"single frames, unscaled, 25 ms at 8 kHz", with(single_frame_config(),
                                                       [](auto& c) {
                                                         c.sample_rate = 8000;
                                                         c.frame_length = 200, c.frame_shift = 80;
                                                         c.n_mels = 40;
                                                         c.out_dim = 40, c.scale_to_int16 = false;
                                                       })},
  };
  const std::vector<std::pair<std::string, std::vector<float>>> signals = {
      {"sweep", test::sine_sweep(16000)}, {"speech", test::spoken_sentence()}};
  for (const Case& c : cases) {
    for (const auto& [signal_name, samples] : signals) {
      SCOPED_TRACE(c.name + " on " + signal_name);
      std::vector<float> out;
      const int32_t rows = KaldiFbank(c.config).compute(samples.data(), samples.size(), out);
      const test::ReferenceMatrix reference = test::reference_kaldi(c.config, samples);
      ASSERT_EQ(static_cast<size_t>(rows), reference.rows);
      ASSERT_EQ(static_cast<size_t>(c.config.out_dim), reference.cols);
      double worst = 0.0;
      for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(out[i] - reference.values[i]));
      EXPECT_LE(worst, 1e-3);  // float framing and band sums; the worst cases are near 3e-4
    }
  }
}

TEST(KaldiFbankTest, RefusesConfigsThatWouldMisbehave) {
  const KaldiFbankConfig base = stacked_config();
  const std::vector<std::pair<std::string, KaldiFbankConfig>> invalid = {
      {"frame_shift zero", with(base, [](auto& c) { c.frame_shift = 0; })},
      {"frame_length zero", with(base, [](auto& c) { c.frame_length = 0; })},
      {"no bands", with(base, [](auto& c) { c.n_mels = 0; })},
      {"no sample rate", with(base, [](auto& c) { c.sample_rate = 0; })},
      {"no stacking", with(base, [](auto& c) { c.lfr_m = 0; })},
      {"negative stride", with(base, [](auto& c) { c.lfr_n = -1; })},
      {"output narrower than the stack", with(base, [](auto& c) { c.out_dim = 559; })},
      {"filterbank past the limit", with(base, [](auto& c) { c.frame_length = 16385; })},  // 80 x 16385 bins
      {"short CMVN shift", with(base,
                                [](auto& c) {
                                  c.apply_cmvn = true;
                                  c.cmvn_shift.assign(559, 0);
                                  c.cmvn_scale.assign(560, 1);
                                })},
      {"short CMVN scale", with(base,
                                [](auto& c) {
                                  c.apply_cmvn = true;
                                  c.cmvn_shift.assign(560, 0);
                                  c.cmvn_scale.assign(80, 1);
                                })},
  };
  for (const auto& [name, config] : invalid) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(kaldi_fbank_config_error(config).empty());
    EXPECT_THROW(KaldiFbank{config}, std::invalid_argument);
  }
  EXPECT_EQ(kaldi_fbank_config_error(base), "");
  EXPECT_EQ(kaldi_fbank_config_error(with(base, [](auto& c) { c.lfr_n = 0; })), "");
  EXPECT_EQ(kaldi_fbank_config_error(with(base, [](auto& c) { c.frame_length = 16384; })),
            "");  // 80 x 8193 bins
}

TEST(KaldiFbankTest, ZeroStrideGivesNoOutput) {
  const std::vector<float> samples = test::sine_sweep(16000);
  std::vector<float> out(5, 1.0f);
  EXPECT_EQ(KaldiFbank(with(stacked_config(), [](auto& c) { c.lfr_n = 0; }))
                .compute(samples.data(), samples.size(), out),
            0);
  EXPECT_TRUE(out.empty());
}

TEST(KaldiFbankTest, NonFiniteSamplesStayInTheFramesThatHoldThem) {
  std::vector<float> samples = test::sine_sweep(16000);
  samples[8000] = std::numeric_limits<float>::infinity();
  const KaldiFbank fbank(single_frame_config());
  std::vector<float> out;
  ASSERT_EQ(fbank.compute(samples.data(), samples.size(), out), 98);
  for (size_t t = 0; t < 98; ++t) {
    const bool covers = 160 * t <= 8000 && 8000 < 160 * t + 400;
    EXPECT_EQ(std::isfinite(out[t * 80]), !covers) << t;
  }
}

}  // namespace
}  // namespace zelcor
