#include "core/frontend/fft_work_limit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/frontend/frontend_status.h"
#include "core/frontend/kaldi_fbank.h"
#include "core/frontend/mel_frontend.h"
#include "frontend_reference.h"
#include "test_signals.h"

namespace zelcor {
namespace {

TEST(FftWorkLimit, RefusesTransformsThatWouldTakeMinutes) {
  struct Case {
    const char* name;
    int64_t n_fft, hop;
    bool refused;
  };
  const Case cases[] = {
      {"speech FFT", 512, 160, false},
      {"odd factor of 25", 400, 160, false},
      {"odd factor below the limit", 2 * (kMaxDirectDftLength - 1), 4096, false},
      {"prime size", 26203, 160, true},
      {"odd factor past the limit", 2 * (kMaxDirectDftLength + 1), 4096, true},
      {"large FFT every sample", 1 << 20, 1, true},
      {"small FFT every sample", 256, 1, false},
      {"no hop", 512, 0, true},
      {"no FFT", 0, 160, true},
  };
  for (const Case& c : cases) {
    const std::string error = fft_work_error("owner", c.n_fft, c.hop);
    EXPECT_EQ(!error.empty(), c.refused) << c.name << ": " << error;
    if (c.refused) {
      EXPECT_EQ(error.rfind("owner: ", 0), 0u) << c.name;
    }
  }
}

TEST(FftWorkLimit, FrontEndsRefuseSuchConfigs) {
  MelFrontendConfig mel;
  mel.num_mels = 8;
  mel.n_fft = 2 * 1031;
  mel.win_length = 400;
  EXPECT_NE(mel_frontend_config_error(mel).find("odd factor 1031"), std::string::npos);
  KaldiFbankConfig fbank;
  fbank.frame_length = 1 << 16;
  fbank.frame_shift = 1;
  fbank.n_mels = 8;
  fbank.sample_rate = 16000;
  fbank.lfr_m = 1;
  fbank.lfr_n = 1;
  fbank.out_dim = 8;
  EXPECT_NE(kaldi_fbank_config_error(fbank).find("operations a sample"), std::string::npos);
}

// Frames farther apart than a window are filled one at a time: each is the frame the numpy reference
// computes in double precision at that hop.
TEST(MelFrontendApartFrames, MatchTheReference) {
  const std::vector<float> audio = test::sine_sweep(16000);
  MelFrontendConfig config;
  config.normalize = "none";
  config.n_fft = 256;
  config.win_length = 256;
  config.hop_length = 600;
  const MelFrontend apart(config);
  std::vector<float> features;
  int32_t mels = 0, frames = 0;
  ASSERT_EQ(apart.compute(audio.data(), audio.size(), features, mels, frames, 1, 0), frontend_status::ok);
  const test::ReferenceMatrix reference = test::reference_mel(config, audio);
  ASSERT_GE(frames, 20);
  ASSERT_EQ(static_cast<size_t>(mels), reference.rows);
  ASSERT_EQ(static_cast<size_t>(frames), reference.cols);
  for (int32_t m = 0; m < mels; ++m)
    for (int32_t f = 0; f < frames; ++f)
      ASSERT_NEAR(features[static_cast<size_t>(m * frames + f)], reference.at(m, f), 1e-4)
          << "band " << m << " frame " << f;
}

}  // namespace
}  // namespace zelcor
