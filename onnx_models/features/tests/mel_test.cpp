#include "features/mel.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/testing/private_pulse_server.h"
#include "support/temp_folder.h"
#include "testing/graph_writer.h"

namespace quorvel::onnx {
namespace {

namespace fs = std::filesystem;

const fs::path kReference = fs::path(QUORVEL_TEST_SOURCE_DIR) / "fbank_reference.py";

FbankConfig sense_voice_config(bool samples_normalized = true) {
  return FbankConfig{std::nullopt, 0.97f, 80, 400, 160, 16000, 20.0f, false, true, samples_normalized};
}

FbankConfig gigaam_config() {
  return FbankConfig{8000.0f, std::nullopt, 64, 320, 160, 16000, 0.0f, true, false, true};
}

// A deterministic test signal: two tones, a chirp and pseudo-random noise.
std::vector<float> mixed_signal(std::size_t count) {
  std::vector<float> samples(count);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    state = state * 1664525u + 1013904223u;
    const double noise = static_cast<double>(state >> 8) / static_cast<double>(1u << 24) - 0.5;
    samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 3150 * t) +
                                    0.1 * std::sin(2 * M_PI * (200 + 3000 * t) * t) + 0.05 * noise);
  }
  return samples;
}

FeatureMatrix features(std::span<const float> samples, const FbankConfig& config) {
  auto computed = compute_fbank(samples, config);
  EXPECT_TRUE(computed.ok()) << computed.error().display();
  return computed.ok() ? std::move(computed).value() : FeatureMatrix{};
}

class ReferenceFeatures : public ::testing::Test {
 protected:
  // The numpy reference's features of `samples`; empty when the reference could not run.
  std::vector<float> reference(std::span<const float> samples, const std::vector<std::string>& arguments) {
    const fs::path input = folder_.path() / "samples.f32";
    const fs::path output = folder_.path() / "features.f32";
    {
      std::ofstream file(input, std::ios::binary);
      file.write(reinterpret_cast<const char*>(samples.data()),
                 static_cast<std::streamsize>(samples.size_bytes()));
    }
    std::vector<std::string> all = {output.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    if (!testing::write_graphs(kReference, input, all)) return {};
    std::ifstream file(output, std::ios::binary);
    std::vector<float> values;
    float value = 0;
    while (file.read(reinterpret_cast<char*>(&value), sizeof value)) values.push_back(value);
    return values;
  }

  // Every feature within `tolerance` of the reference (absolute, on natural-log values).
  void expect_matches(const FeatureMatrix& computed, const std::vector<float>& expected, float tolerance) {
    ASSERT_EQ(computed.values.size(), expected.size());
    float worst = 0;
    std::size_t worst_index = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const float difference = std::fabs(computed.values[i] - expected[i]);
      if (difference > worst) {
        worst = difference;
        worst_index = i;
      }
    }
    EXPECT_LE(worst, tolerance) << "frame " << worst_index / computed.columns << ", column "
                                << worst_index % computed.columns << ": " << computed.values[worst_index]
                                << " against " << expected[worst_index];
  }

  test_support::TempFolder folder_;
};

#define QUORVEL_REQUIRE_REFERENCE(values)                                                                      \
  do {                                                                                                         \
    if ((values).empty()) QUORVEL_MISSING_PREREQUISITE("the numpy reference failed to run (needs /usr/bin/python3 with python3-numpy)"); \
  } while (false)

TEST_F(ReferenceFeatures, FilterBankModeMatchesTheReferenceOnAMixedSignal) {
  const std::vector<float> samples = mixed_signal(16000);
  const struct {
    bool normalized;
    std::vector<std::string> arguments;
  } cases[] = {{true, {"fbank"}}, {false, {"fbank", "scaled"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.normalized ? "normalized" : "scaled by 32768");
    const FeatureMatrix computed = features(samples, sense_voice_config(c.normalized));
    EXPECT_EQ(computed.rows, 98u);
    EXPECT_EQ(computed.columns, 80u);
    const std::vector<float> expected = reference(samples, c.arguments);
    QUORVEL_REQUIRE_REFERENCE(expected);
    expect_matches(computed, expected, 2e-3f);
  }
}

TEST_F(ReferenceFeatures, SpectrogramModeMatchesTheReferenceOnAMixedSignal) {
  const std::vector<float> samples = mixed_signal(16000);
  const FeatureMatrix computed = features(samples, gigaam_config());
  EXPECT_EQ(computed.rows, 99u);
  EXPECT_EQ(computed.columns, 64u);
  const std::vector<float> expected = reference(samples, {"spectrogram"});
  QUORVEL_REQUIRE_REFERENCE(expected);
  expect_matches(computed, expected, 2e-3f);
}

TEST_F(ReferenceFeatures, BothModesMatchTheReferenceOnSpokenWords) {
  const fs::path wav = folder_.path() / "speech.wav";
  if (!audio::testing::write_speech_wav("the quick brown fox jumps over the lazy dog", wav)) {
    QUORVEL_MISSING_PREREQUISITE("espeak-ng could not write speech");
  }
  const std::vector<float> samples = audio::testing::read_resampled_mono(wav, 16000);
  ASSERT_GT(samples.size(), 16000u);
  const FeatureMatrix fbank = features(samples, sense_voice_config());
  const std::vector<float> fbank_expected = reference(samples, {"fbank"});
  QUORVEL_REQUIRE_REFERENCE(fbank_expected);
  expect_matches(fbank, fbank_expected, 2e-3f);
  const FeatureMatrix spectrogram = features(samples, gigaam_config());
  const std::vector<float> spectrogram_expected = reference(samples, {"spectrogram"});
  QUORVEL_REQUIRE_REFERENCE(spectrogram_expected);
  expect_matches(spectrogram, spectrogram_expected, 2e-3f);
}

TEST(ComputeFbank, FrameCountsOfBothModes) {
  FbankConfig padded = sense_voice_config();
  padded.snip_edges = false;
  const struct {
    const char* name;
    FbankConfig config;
    std::size_t samples;
    std::size_t rows;
    std::size_t columns;
  } cases[] = {
      {"fbank, one second", sense_voice_config(), 16000, 98, 80},
      {"fbank, one window", sense_voice_config(), 400, 1, 80},
      {"fbank, short of a window", sense_voice_config(), 399, 0, 80},
      {"fbank padded, one second", padded, 16000, 100, 80},
      {"fbank padded, 161 samples", padded, 161, 2, 80},
      {"spectrogram, one second", gigaam_config(), 16000, 99, 64},
      {"spectrogram, one window", gigaam_config(), 320, 1, 64},
      {"spectrogram, short of a window", gigaam_config(), 319, 0, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FeatureMatrix computed = features(mixed_signal(c.samples), c.config);
    EXPECT_EQ(computed.rows, c.rows);
    EXPECT_EQ(computed.columns, c.columns);
    EXPECT_EQ(computed.values.size(), c.rows * c.columns);
  }
}

TEST(ComputeFbank, SilenceSitsOnTheFloorOfEachMode) {
  const std::vector<float> silence(800, 0.0f);
  const struct {
    const char* name;
    FbankConfig config;
    float floor;
  } cases[] = {{"fbank", sense_voice_config(false), std::log(1e-10f)},
               {"spectrogram", gigaam_config(), std::log(1e-9f)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FeatureMatrix computed = features(silence, c.config);
    ASSERT_GT(computed.rows, 0u);
    for (const float value : computed.values) EXPECT_FLOAT_EQ(value, c.floor);
  }
  EXPECT_NEAR(std::log(1e-10f), -23.03f, 0.01f);
  EXPECT_NEAR(std::log(1e-9f), -20.72f, 0.01f);
}

TEST(ComputeFbank, RefusesConfigurationsThatCannotFrameTheSamples) {
  FbankConfig no_shift = sense_voice_config();
  no_shift.frame_shift = 0;
  FbankConfig no_length = gigaam_config();
  no_length.frame_length = 0;
  FbankConfig short_hamming = sense_voice_config();
  short_hamming.frame_length = 1;
  FbankConfig no_rate = gigaam_config();
  no_rate.sample_rate = 0;
  const struct {
    const char* name;
    FbankConfig config;
    std::string text;
  } cases[] = {
      {"zero shift", no_shift,
       "config error: invalid feature configuration: frame_shift must be greater than 0"},
      {"zero length", no_length,
       "config error: invalid feature configuration: frame_length must be greater than 0"},
      {"Hamming of one", short_hamming,
       "config error: invalid feature configuration: a Hamming window needs at least 2 samples"},
      {"zero rate", no_rate,
       "config error: invalid feature configuration: sample_rate must be greater than 0"},
  };
  const std::vector<float> samples = mixed_signal(1000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto computed = compute_fbank(samples, c.config);
    ASSERT_FALSE(computed.ok());
    EXPECT_EQ(computed.error().kind, WrapError::Kind::Config);
    EXPECT_EQ(computed.error().display(), c.text);
  }
}

TEST(MakeWindow, HammingIsSymmetricAndHannPeriodic) {
  const std::vector<float> hamming = make_window(5, false).value();
  const std::vector<float> expected_hamming = {0.08f, 0.54f, 1.0f, 0.54f, 0.08f};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(hamming[i], expected_hamming[i], 1e-6f) << i;
  const std::vector<float> hann = make_window(4, true).value();
  const std::vector<float> expected_hann = {0.0f, 0.5f, 1.0f, 0.5f};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(hann[i], expected_hann[i], 1e-6f) << i;
  EXPECT_TRUE(make_window(1, true).ok());
  EXPECT_FALSE(make_window(1, false).ok());
  EXPECT_FALSE(make_window(0, true).ok());
}

TEST(MelFilterbank, NeighbouringTrianglesSumToOneBetweenTheFirstAndLastCentre) {
  // 80 filters of a 512-point FFT at 16 kHz, 20-8000 Hz: every bin from the first filter's
  // centre to the last one's is shared by two neighbours whose weights add up to 1.
  const std::size_t bins = 257;
  const std::vector<float> weights = mel_filterbank(80, 512, 16000, 20.0f, 8000.0f);
  ASSERT_EQ(weights.size(), 80u * bins);
  std::size_t shared = 0;
  for (std::size_t k = 0; k < bins; ++k) {
    float sum = 0;
    std::size_t covering = 0;
    for (std::size_t m = 0; m < 80; ++m) {
      const float w = weights[m * bins + k];
      EXPECT_GE(w, 0.0f);
      EXPECT_LE(w, 1.0f);
      sum += w;
      covering += w > 0 ? 1 : 0;
    }
    if (covering == 2) {
      ++shared;
      EXPECT_NEAR(sum, 1.0f, 1e-5f) << "bin " << k;
    }
  }
  EXPECT_GT(shared, 200u);
  // Bin 0 lies below the 20 Hz edge, outside every filter.
  for (std::size_t m = 0; m < 80; ++m) EXPECT_EQ(weights[m * bins], 0.0f);
}

}  // namespace
}  // namespace quorvel::onnx
