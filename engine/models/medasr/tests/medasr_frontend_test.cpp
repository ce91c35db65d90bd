// The front end a MedASR load sets up: the stored tables (the filterbank transposed), unpadded frames,
// no normalisation and the natural-log floor, against a direct-DFT reference.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "medasr_fixture.h"
#include "medasr_reference.h"
#include "medasr_test_support.h"
#include "models/medasr/medasr_frontend.h"

namespace zelcor::medasr::test {
namespace {

using fixture::MedAsrFixtureSpec;

TEST(MedAsrFrontend, TheLoadSetsTheFixedSettingsAndTheStoredTables) {
  MedAsrFixtureSpec spec;
  spec.mel_lower_hz = 20.0f;
  spec.mel_upper_hz = 7600.0f;
  spec.log_clamp_min = 1e-6f;
  LoadedMedAsr m(spec);
  ASSERT_EQ(m.status(), ZELCOR_OK);
  const MelFrontendConfig& c = m.model().frontend->config();
  EXPECT_EQ(c.sample_rate, 16000);
  EXPECT_EQ(c.num_mels, 8);
  EXPECT_EQ(c.n_fft, 128);
  EXPECT_EQ(c.win_length, 128);
  EXPECT_EQ(c.hop_length, 160);
  EXPECT_EQ(c.pre_emphasis, 0.0f);
  EXPECT_EQ(c.f_min, 20.0f);
  EXPECT_EQ(c.f_max, 7600.0f);
  EXPECT_EQ(c.pad_mode, "none");   // the file says "constant"
  EXPECT_EQ(c.normalize, "none");  // the file says "per_feature"
  EXPECT_EQ(c.window, "hann_symmetric");
  EXPECT_EQ(c.log_floor, 1e-6f);
  EXPECT_EQ(c.window_table, fixture::fixture_tensor_values(spec, "frontend.window"));

  const std::vector<float> stored = fixture::fixture_tensor_values(spec, "frontend.mel_filterbank");
  const size_t mels = spec.num_mels, bins = spec.n_fft / 2 + 1;
  ASSERT_EQ(c.mel_filterbank.size(), mels * bins);
  for (size_t mel = 0; mel < mels; ++mel)
    for (size_t f = 0; f < bins; ++f)
      ASSERT_EQ(c.mel_filterbank[mel * bins + f], stored[f * mels + mel]) << "row " << mel << " column " << f;
}

struct FeatureCase {
  const char* name;
  std::function<void(MedAsrFixtureSpec&)> change;
  int samples;
};

void PrintTo(const FeatureCase& c, std::ostream* os) { *os << c.name; }

class MedAsrFeatures : public ::testing::TestWithParam<FeatureCase> {};

TEST_P(MedAsrFeatures, MatchTheDirectReference) {
  const FeatureCase& c = GetParam();
  MedAsrFixtureSpec spec;
  if (c.change) c.change(spec);
  LoadedMedAsr m(spec);
  ASSERT_EQ(m.status(), ZELCOR_OK);
  const std::vector<float> audio = noise(c.samples, 7);
  std::vector<float> features;
  int32_t frames = 0;
  ASSERT_EQ(compute_medasr_features(*m.model().frontend, audio.data(), c.samples, 2, features, frames),
            ZELCOR_OK);
  int64_t want_frames = 0;
  const Vec want = reference_features(spec, audio, want_frames);
  ASSERT_EQ(frames, want_frames);
  ASSERT_EQ(features.size(), want.size());
  double worst = 0.0;
  for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(features[i] - want[i]));
  EXPECT_LT(worst, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MedAsrFeatures,
    ::testing::Values(FeatureCase{"window_of_the_fft_length", nullptr, 2000},
                      FeatureCase{"shorter_window_from_the_frame_start",
                                  [](MedAsrFixtureSpec& s) { s.win_length = 100; }, 2000},
                      FeatureCase{"one_frame", nullptr, 128},
                      FeatureCase{"high_floor_clamps_quiet_bands",
                                  [](MedAsrFixtureSpec& s) { s.log_clamp_min = 0.5f; }, 1000}),
    [](const ::testing::TestParamInfo<FeatureCase>& info) { return std::string(info.param.name); });

TEST(MedAsrFrontend, SilenceGivesTheLogOfTheFloor) {
  MedAsrFixtureSpec spec;
  spec.log_clamp_min = 1e-4f;
  LoadedMedAsr m(spec);
  ASSERT_EQ(m.status(), ZELCOR_OK);
  const std::vector<float> silence(800, 0.0f);
  std::vector<float> features;
  int32_t frames = 0;
  ASSERT_EQ(compute_medasr_features(*m.model().frontend, silence.data(), 800, 1, features, frames),
            ZELCOR_OK);
  EXPECT_EQ(frames, (800 - 128) / 160 + 1);
  for (float v : features) ASSERT_FLOAT_EQ(v, std::log(1e-4f));
}

TEST(MedAsrFrontend, AudioShorterThanTheWindowGivesNoFrame) {
  LoadedMedAsr m;
  ASSERT_EQ(m.status(), ZELCOR_OK);
  const std::vector<float> audio = noise(127, 3);
  std::vector<float> features;
  int32_t frames = 5;
  EXPECT_EQ(compute_medasr_features(*m.model().frontend, audio.data(), 127, 1, features, frames),
            ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(frames, 0);
}

}  // namespace
}  // namespace zelcor::medasr::test
