#include "core/frontend/mel_frontend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "core/frontend/filterbank_limit.h"
#include "core/frontend/frontend_status.h"
#include "core/frontend/mel_tables.h"
#include "frontend_reference.h"
#include "test_signals.h"

namespace zelcor {
namespace {

struct MelResult {
  int32_t status = -1;
  std::vector<float> features;
  int32_t mels = -1;
  int32_t frames = -1;
  float at(int32_t band, int32_t frame) const { return features[static_cast<size_t>(band * frames + frame)]; }
};

MelResult compute(const MelFrontend& frontend, const std::vector<float>& samples, int32_t threads = 0,
                  int32_t wanted = 0) {
  MelResult r;
  r.status = frontend.compute(samples.data(), samples.size(), r.features, r.mels, r.frames, threads, wanted);
  return r;
}

MelFrontendConfig with(const std::function<void(MelFrontendConfig&)>& change) {
  MelFrontendConfig config;
  change(config);
  return config;
}

double max_difference(const MelResult& result, const test::ReferenceMatrix& reference) {
  double worst = 0.0;
  for (size_t i = 0; i < reference.values.size(); ++i)
    worst = std::max(worst, std::abs(static_cast<double>(result.features[i]) - reference.values[i]));
  return worst;
}

TEST(MelFrontendTest, FrameCountsAndShortInputs) {
  struct Case {
    std::string name;
    MelFrontendConfig config;
    size_t samples;
    int32_t wanted;
    int32_t frames;  // -1: compute fails
  };
  const std::vector<Case> cases = {
      {"reflect one second", {}, 16000, 0, 101},
      {"reflect below two frames", {}, 159, 0, -1},
      {"reflect shorter than n_fft/2 + 1", {}, 256, 0, -1},
      {"reflect at n_fft/2 + 1", {}, 257, 0, 2},
      {"reflect empty", {}, 0, 0, -1},
      {"constant short", with([](auto& c) { c.pad_mode = "constant"; }), 256, 0, 2},
      {"frames_ceil at hop", with([](auto& c) {
         c.pad_mode = "constant";
         c.frames_ceil = true;
       }),
       160, 0, -1},
      {"frames_ceil past hop", with([](auto& c) {
         c.pad_mode = "constant";
         c.frames_ceil = true;
       }),
       161, 0, 2},
      {"frames_ceil one second", with([](auto& c) {
         c.pad_mode = "constant";
         c.frames_ceil = true;
       }),
       16000, 0, 100},
      {"none below window", with([](auto& c) { c.pad_mode = "none"; }), 399, 0, -1},
      {"none at window", with([](auto& c) { c.pad_mode = "none"; }), 400, 0, 1},
      {"none one second", with([](auto& c) { c.pad_mode = "none"; }), 16000, 0, 98},
      {"none empty", with([](auto& c) { c.pad_mode = "none"; }), 0, 0, -1},
      {"per_utterance drops last", with([](auto& c) { c.normalize = "per_utterance"; }), 16000, 0, 100},
      {"per_utterance all wanted", with([](auto& c) { c.normalize = "per_utterance"; }), 16000, 101, 101},
      {"per_utterance too many", with([](auto& c) { c.normalize = "per_utterance"; }), 16000, 102, -1},
      {"global fewer wanted", with([](auto& c) { c.normalize = "global"; }), 16000, 30, 30},
      {"per_feature ignores wanted", {}, 16000, 5, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MelFrontend frontend(c.config);
    const std::vector<float> samples = test::sine_sweep(c.samples);
    MelResult r;
    r.features = {42.0f};
    r.status = frontend.compute(samples.data(), samples.size(), r.features, r.mels, r.frames, 1, c.wanted);
    if (c.frames < 0) {
      EXPECT_EQ(r.status, frontend_status::invalid_argument);
      EXPECT_EQ(r.features, std::vector<float>{42.0f});
      EXPECT_EQ(r.mels, -1);
      EXPECT_EQ(r.frames, -1);
    } else {
      ASSERT_EQ(r.status, frontend_status::ok);
      EXPECT_EQ(r.mels, 128);
      EXPECT_EQ(r.frames, c.frames);
      EXPECT_EQ(r.features.size(), static_cast<size_t>(128 * c.frames));
    }
  }
}

TEST(MelFrontendTest, NullSamplesFail) {
  const MelFrontend frontend(MelFrontendConfig{});
  std::vector<float> features;
  int32_t mels = 0;
  int32_t frames = 0;
  EXPECT_EQ(frontend.compute(nullptr, 16000, features, mels, frames, 0, 0),
            frontend_status::invalid_argument);
}

TEST(MelFrontendTest, MatchesNumpyReference) {
  ZELCOR_REQUIRE_SPEECH_TOOLS();
  std::vector<float> stored_window(400);
  for (size_t i = 0; i < stored_window.size(); ++i)
    stored_window[i] =
        static_cast<float>(0.54 - 0.46 * std::cos(2.0 * 3.141592653589793 * static_cast<double>(i) / 399.0));
  std::vector<float> stored_filterbank(40 * 257);
  for (size_t i = 0; i < stored_filterbank.size(); ++i)
    stored_filterbank[i] = static_cast<float>((i * 7919) % 257) / 2570.0f;

  struct Case {
    std::string name;
    MelFrontendConfig config;
    int32_t wanted;
    double tolerance;  // the float FFT of the recursive path leaves noise of a few 1e-3 in
                       // the raw logs of bands far below the signal; the double FFT path stays near 1e-6
  };
  const std::vector<Case> cases = {
      {"fft path, defaults", {}, 0, 1e-5},
      {"recursive path, periodic, per_utterance", with([](auto& c) {
         c.n_fft = 400;
         c.num_mels = 80;
         c.pre_emphasis = 0;
         c.window = "hann_periodic", c.normalize = "per_utterance";
       }),
       0, 1e-4},
      {"recursive path, per_utterance with a frame request", with([](auto& c) {
         c.n_fft = 400;
         c.num_mels = 80;
         c.pre_emphasis = 0;
         c.normalize = "per_utterance";
       }),
       60, 1e-4},
      {"fft path, global", with([](auto& c) {
         c.window = "hann_periodic";
         c.normalize = "global";
       }),
       0, 1e-4},
      {"fft path, constant padding with a log floor", with([](auto& c) {
         c.pad_mode = "constant";
         c.log_floor = 1e-5f;
         c.f_min = 50;
         c.f_max = 7600;
       }),
       0, 1e-5},
      {"fft path, unpadded with stored tables, a log floor, no normalisation", with([&](auto& c) {
         c.pad_mode = "none";
         c.window_table = stored_window;
         c.normalize = "none";
         c.log_floor = 1e-5f;
         c.num_mels = 40;
         c.mel_filterbank = stored_filterbank;
       }),
       0, 1e-5},
      {"recursive path, reflect, no normalisation, floor ignored", with([](auto& c) {
         c.n_fft = 400;
         c.normalize = "none";
         c.log_floor = 1.0f;
       }),
       0, 5e-3},
      {"recursive path, unpadded", with([](auto& c) {
         c.n_fft = 400;
         c.pad_mode = "none";
       }),
       0, 5e-3},
      {"fft path, frames_ceil with a stored filterbank", with([&](auto& c) {
         c.pad_mode = "constant";
         c.frames_ceil = true;
         c.num_mels = 40;
         c.mel_filterbank = stored_filterbank;
       }),
       0, 1e-5},
  };
  const std::vector<std::pair<std::string, std::vector<float>>> signals = {
      {"sweep", test::sine_sweep(16000)}, {"speech", test::spoken_sentence()}};
  for (const Case& c : cases) {
    for (const auto& [signal_name, samples] : signals) {
      SCOPED_TRACE(c.name + " on " + signal_name);
      const MelFrontend frontend(c.config);
      const MelResult r = compute(frontend, samples, 0, c.wanted);
      ASSERT_EQ(r.status, frontend_status::ok);
      const test::ReferenceMatrix reference = test::reference_mel(c.config, samples, c.wanted);
      ASSERT_EQ(static_cast<size_t>(r.mels), reference.rows);
      ASSERT_EQ(static_cast<size_t>(r.frames), reference.cols);
      EXPECT_LE(max_difference(r, reference), c.tolerance);
    }
  }
}

TEST(MelFrontendTest, SlaneyFilterbankMatchesNumpy) {
  for (const MelFrontendConfig& config : {MelFrontendConfig{}, with([](auto& c) {
                                            c.n_fft = 400;
                                            c.num_mels = 80;
                                          }),
                                          with([](auto& c) {
                                            c.num_mels = 64;
                                            c.f_min = 125;
                                            c.f_max = 7600;
                                          })}) {
    const std::vector<float> filterbank = slaney_filterbank(config);
    const test::ReferenceMatrix reference = test::reference_slaney(config);
    ASSERT_EQ(filterbank.size(), reference.values.size());
    for (size_t i = 0; i < filterbank.size(); ++i)
      ASSERT_NEAR(filterbank[i], reference.values[i], 1e-6 * std::abs(reference.values[i]) + 1e-12) << i;
  }
}

TEST(MelFrontendTest, HannWindowsDifferInTheirDenominators) {
  const auto window = [](const std::string& name) {
    return build_mel_window(with([&](auto& c) {
      c.n_fft = 400;
      c.window = name;
    }));
  };
  const std::vector<double> periodic = window("hann_periodic");
  const std::vector<double> symmetric = window("hann_symmetric");
  EXPECT_DOUBLE_EQ(periodic[200], 1.0);
  EXPECT_DOUBLE_EQ(periodic[100], 0.5);
  EXPECT_GT(periodic[399], 0.0);
  EXPECT_LT(symmetric[200], 1.0);
  EXPECT_NEAR(symmetric[399], 0.0, 1e-15);
  EXPECT_DOUBLE_EQ(symmetric[1], symmetric[398]);
}

TEST(MelFrontendTest, ThreadCountsGiveIdenticalFeatures) {
  ZELCOR_REQUIRE_SPEECH_TOOLS();
  for (const int32_t n_fft : {512, 400}) {
    SCOPED_TRACE(n_fft);
    const MelFrontend frontend(with([&](auto& c) { c.n_fft = n_fft; }));
    const std::vector<float>& speech = test::spoken_sentence();
    const MelResult single = compute(frontend, speech, 1);
    ASSERT_EQ(single.status, frontend_status::ok);
    for (const int32_t threads : {2, 8, 0}) {
      const MelResult many = compute(frontend, speech, threads);
      EXPECT_EQ(many.frames, single.frames);
      EXPECT_EQ(many.features, single.features) << threads << " threads";
    }
  }
}

TEST(MelFrontendTest, WorkersSplittingFewFramesGiveIdenticalFeatures) {
  // 320 samples make 3 frames: more workers than frames, and blocks of one frame each.
  const std::vector<float> samples = test::sine_sweep(320);
  for (const int32_t n_fft : {512, 400}) {
    SCOPED_TRACE(n_fft);
    const MelFrontend frontend(with([&](auto& c) {
      c.n_fft = n_fft;
      c.normalize = "none";
    }));
    const MelResult single = compute(frontend, samples, 1);
    ASSERT_EQ(single.status, frontend_status::ok);
    ASSERT_EQ(single.frames, 3);
    for (const int32_t threads : {2, 3, 64}) {
      const MelResult many = compute(frontend, samples, threads);
      EXPECT_EQ(many.features, single.features) << threads << " threads";
    }
  }
}

TEST(MelFrontendTest, EarlierContentsOfTheFeatureVectorDoNotLeakIn) {
  ZELCOR_REQUIRE_SPEECH_TOOLS();
  const std::vector<std::pair<std::string, MelFrontendConfig>> configs = {
      {"fft path, per_feature", {}},
      {"recursive path, per_utterance", with([](auto& c) {
         c.n_fft = 400;
         c.normalize = "per_utterance";
       })},
      {"fft path, none", with([](auto& c) { c.normalize = "none"; })},
  };
  const std::vector<float>& speech = test::spoken_sentence();
  for (const auto& [name, config] : configs) {
    SCOPED_TRACE(name);
    const MelFrontend frontend(config);
    const MelResult fresh = compute(frontend, speech, 2);
    ASSERT_EQ(fresh.status, frontend_status::ok);
    for (const size_t stale_size : {size_t{3}, fresh.features.size() * 2}) {
      std::vector<float> features(stale_size, 1e6f);
      int32_t mels = 0;
      int32_t frames = 0;
      ASSERT_EQ(frontend.compute(speech.data(), speech.size(), features, mels, frames, 2, 0),
                frontend_status::ok);
      EXPECT_EQ(frames, fresh.frames);
      EXPECT_EQ(features, fresh.features) << "after " << stale_size << " stale values";
    }
  }
}

TEST(MelFrontendTest, PerUtteranceStaysWithinTwoOfItsMaximum) {
  ZELCOR_REQUIRE_SPEECH_TOOLS();
  const MelFrontend frontend(with([](auto& c) { c.normalize = "per_utterance"; }));
  const MelResult r = compute(frontend, test::spoken_sentence());
  ASSERT_EQ(r.status, frontend_status::ok);
  const auto [low, high] = std::minmax_element(r.features.begin(), r.features.end());
  EXPECT_GE(*low, *high - 2.0f - 1e-6f);
  EXPECT_FLOAT_EQ(*low, *high - 2.0f);  // speech has silent bands that reach the clamp
}

TEST(MelFrontendTest, PerFeatureWithConstantPaddingZeroesTheLastFrame) {
  const MelFrontend frontend(with([](auto& c) { c.pad_mode = "constant"; }));
  const MelResult r = compute(frontend, test::sine_sweep(16000));
  ASSERT_EQ(r.status, frontend_status::ok);
  for (int32_t band = 0; band < r.mels; ++band) {
    EXPECT_EQ(r.at(band, r.frames - 1), 0.0f);
    double sum = 0.0;
    for (int32_t t = 0; t + 1 < r.frames; ++t) sum += r.at(band, t);
    EXPECT_NEAR(sum / (r.frames - 1), 0.0, 1e-5) << band;
  }
}

TEST(MelFrontendTest, PerFeatureOverFewerThanTwoFramesIsZero) {
  struct Case {
    std::string pad_mode;
    size_t samples;
    int32_t frames;
  };
  for (const Case& c : {Case{"none", 400, 1}, Case{"constant", 200, 2}}) {
    SCOPED_TRACE(c.pad_mode);
    const MelFrontend frontend(with([&](auto& cfg) { cfg.pad_mode = c.pad_mode; }));
    const MelResult r = compute(frontend, test::sine_sweep(c.samples));
    ASSERT_EQ(r.status, frontend_status::ok);
    EXPECT_EQ(r.frames, c.frames);
    EXPECT_TRUE(std::all_of(r.features.begin(), r.features.end(), [](float v) { return v == 0.0f; }));
  }
}

TEST(MelFrontendTest, NoNormalisationZeroesFramesPastTheSignal) {
  const MelFrontend frontend(with([](auto& c) { c.normalize = "none"; }));
  const MelResult r = compute(frontend, test::sine_sweep(16000));
  ASSERT_EQ(r.frames, 101);
  for (int32_t band = 0; band < r.mels; ++band) {
    EXPECT_EQ(r.at(band, 100), 0.0f);
    EXPECT_NE(r.at(band, 99), 0.0f);
  }
}

TEST(MelFrontendTest, LogFloorAppliesOnlyOnTheFftPath) {
  const std::vector<float> quiet = test::sine_sweep(16000, 60.0, 7800.0, 1e-4);
  for (const int32_t n_fft : {512, 400}) {
    const auto features = [&](float floor) {
      return compute(MelFrontend(with([&](auto& c) {
                       c.n_fft = n_fft;
                       c.normalize = "none";
                       c.log_floor = floor;
                     })),
                     quiet)
          .features;
    };
    if (n_fft == 512) {
      EXPECT_NE(features(0.0f), features(1.0f));
    } else {
      EXPECT_EQ(features(0.0f), features(1.0f));
    }
  }
}

TEST(MelFrontendTest, NonFiniteSamplesStayInTheFramesThatHoldThem) {
  std::vector<float> samples = test::sine_sweep(16000);
  samples[8000] = std::numeric_limits<float>::quiet_NaN();
  const MelFrontend frontend(with([](auto& c) {
    c.normalize = "none";
    c.pad_mode = "none";
    c.pre_emphasis = 0;
  }));
  const MelResult r = compute(frontend, samples);
  ASSERT_EQ(r.status, frontend_status::ok);
  // Frame t transforms samples 160 t .. 160 t + 511; zero window weights keep a NaN.
  for (int32_t t = 0; t < r.frames; ++t) {
    const bool covers = 160 * t <= 8000 && 8000 <= 160 * t + 511;
    EXPECT_EQ(std::isnan(r.at(0, t)), covers) << t;
  }
}

TEST(MelFrontendTest, RefusesConfigsThatWouldMisbehave) {
  const std::vector<std::pair<std::string, MelFrontendConfig>> invalid = {
      {"hop zero", with([](auto& c) { c.hop_length = 0; })},
      {"hop negative", with([](auto& c) { c.hop_length = -160; })},
      {"window longer than n_fft", with([](auto& c) { c.win_length = 513; })},
      {"empty window", with([](auto& c) { c.win_length = 0; })},
      {"n_fft zero", with([](auto& c) { c.n_fft = 0; })},
      {"n_fft one", with([](auto& c) {
         c.n_fft = 1;
         c.win_length = 1;
       })},
      {"no bands", with([](auto& c) { c.num_mels = 0; })},
      {"no sample rate", with([](auto& c) { c.sample_rate = 0; })},
      {"short filterbank table", with([](auto& c) { c.mel_filterbank.assign(128 * 256, 0.0f); })},
      {"filterbank past the limit", with([](auto& c) {
         c.num_mels = 2045;  // x 513 bins > 2^20
         c.n_fft = 1024;
       })},
      {"FFT past the cap", with([](auto& c) {
         c.num_mels = 8;
         c.n_fft = kMaxFftSize + 1;
       })},
  };
  for (const auto& [name, config] : invalid) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(mel_frontend_config_error(config).empty());
    EXPECT_THROW(MelFrontend{config}, std::invalid_argument);
  }
  EXPECT_EQ(mel_frontend_config_error(MelFrontendConfig{}), "");
  EXPECT_EQ(mel_frontend_config_error(with([](auto& c) {
              c.n_fft = 400;
              c.mel_filterbank.assign(128 * 201, 0.0f);
            })),
            "");
  EXPECT_EQ(mel_frontend_config_error(with([](auto& c) {
              c.num_mels = 2044;  // x 513 bins <= 2^20
              c.n_fft = 1024;
            })),
            "");
  EXPECT_EQ(mel_frontend_config_error(with([](auto& c) {
              c.num_mels = 8;
              c.n_fft = kMaxFftSize;
            })),
            "");
}

}  // namespace
}  // namespace zelcor
