// The encoder input: log-mel frames of the stored tables with deltas, stacked in pairs, against the
// numpy reference of the mel front end and plain loops for the deltas and the stacking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "core/frontend/tests/frontend_reference.h"
#include "granite5_ctc_fixture.h"
#include "loaded_granite5_ctc.h"
#include "models/granite_speech5_ctc/granite5_ctc_features.h"
#include "testkit/gguf_fixture.h"

namespace zelcor::granite5_ctc::test {
namespace {

using fixture::Granite5CtcFixtureSpec;

struct Features {
  int status = -1;
  int32_t T = 0;
  std::vector<float> values;
};

Features features_of(const Granite5CtcModel& model, const std::vector<float>& audio) {
  Features f;
  f.status = compute_granite5_features(*model.frontend, model.hp, audio.data(),
                                       static_cast<int64_t>(audio.size()), 1, f.values, f.T);
  return f;
}

TEST(Granite5CtcFeatures, FrameCountsRoundUpToWholePairs) {
  LoadedGranite m({});
  ASSERT_EQ(m.loaded->load_status, ZELCOR_OK);
  const struct {
    size_t samples;
    int status;
    int32_t rows;
  } cases[] = {{159, ZELCOR_ERR_INVALID_ARGUMENT, 0},
               {160, ZELCOR_OK, 1},
               {319, ZELCOR_OK, 1},
               {480, ZELCOR_OK, 2},
               {640, ZELCOR_OK, 2},
               {16000, ZELCOR_OK, 50}};
  for (const auto& c : cases) {
    const Features f = features_of(m.model(), noise(c.samples, 4));
    EXPECT_EQ(f.status, c.status) << c.samples;
    EXPECT_EQ(f.T, c.rows) << c.samples;
    EXPECT_EQ(f.values.size(), static_cast<size_t>(c.rows) * 32) << c.samples;
  }
  std::vector<float> out;
  int32_t T = 0;
  EXPECT_EQ(compute_granite5_features(*m.model().frontend, m.model().hp, nullptr, 1600, 1, out, T),
            ZELCOR_ERR_INVALID_ARGUMENT);
}

struct ReferenceCase {
  const char* name;
  bool deltas;
  size_t samples;
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

class Granite5CtcFeatureReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(Granite5CtcFeatureReference, RowsReadMelDeltaOfEachFrameOfAPair) {
  const ReferenceCase& c = GetParam();
  Granite5CtcFixtureSpec spec;
  spec.deltas = c.deltas;
  spec.input_dim = spec.num_mels * (c.deltas ? 4 : 2);
  LoadedGranite m(spec);
  ASSERT_EQ(m.loaded->load_status, ZELCOR_OK);
  const std::vector<float> audio = noise(c.samples, 9);
  const Features got = features_of(m.model(), audio);
  ASSERT_EQ(got.status, ZELCOR_OK);

  // F frames, a whole number of pairs; the audio zero padded until the front end gives that many.
  const size_t hop = spec.hop_length;
  const size_t F = 2 * ((c.samples / hop + 1) / 2);
  std::vector<float> padded = audio;
  if (hop * (F - 1) >= padded.size()) padded.resize(hop * (F - 1) + 1, 0.0f);
  const zelcor::test::ReferenceMatrix mel =
      zelcor::test::reference_mel(m.model().frontend->config(), padded, static_cast<int>(F));
  ASSERT_EQ(mel.rows, spec.num_mels);
  ASSERT_EQ(mel.cols, F);

  const size_t mels = spec.num_mels;
  std::vector<double> want;
  for (size_t j = 0; j < F / 2; ++j) {
    for (size_t t : {2 * j, 2 * j + 1}) {
      for (size_t b = 0; b < mels; ++b) want.push_back(mel.at(b, t));
      if (!c.deltas) continue;
      for (size_t b = 0; b < mels; ++b) {
        const double next = mel.at(b, t + 1 < F ? t + 1 : F - 1);
        const double previous = mel.at(b, t > 0 ? t - 1 : 0);
        want.push_back((next - previous) / 2);
      }
    }
  }
  ASSERT_EQ(got.T, static_cast<int32_t>(F / 2));
  ASSERT_EQ(got.values.size(), want.size());
  double worst = 0.0;
  for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(got.values[i] - want[i]));
  EXPECT_LT(worst, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Cases, Granite5CtcFeatureReference,
                         ::testing::Values(ReferenceCase{"deltas_whole_pairs", true, 3200},
                                           ReferenceCase{"deltas_padded_to_a_pair", true, 480},
                                           ReferenceCase{"deltas_odd_frames", true, 1000},
                                           ReferenceCase{"without_deltas", false, 2500}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelcor::granite5_ctc::test
