// The whole network over one utterance (encoder and head in one graph) against the
// double-precision reference, for every weight type the model files ship.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "loaded_sortformer.h"
#include "models/sortformer/sortformer_reference_forward.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_ops.h"

namespace zelcor::sortformer::test {
namespace {

using fixture::SortformerFixtureSpec;

struct TypeCase {
  const char* name;
  ggml_type matrix;
  ggml_type conv;
  uint32_t width;     // D = H; quantised rows hold whole blocks: 32 values for Q8_0, 256 for Q4_K
  uint32_t channels;  // of the subsampling: channels x 128 / 8 mels is a row of the projection
  uint32_t layers;    // encoder and transformer blocks each
  float scale;        // of the seeded weights: smaller for wider rows
  // F16 products round their activations to F16, Q8_0 and Q4_K ones quantise them to 8 bits.
  double tolerance;  // absolute, on probabilities
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

SortformerFixtureSpec spec_of(const TypeCase& c) {
  SortformerFixtureSpec spec;
  spec.num_mels = 128;
  spec.enc_d_model = spec.tf_d_model = c.width;
  spec.enc_d_ff = spec.tf_d_ff = 2 * c.width;
  spec.subsampling_channels = c.channels;
  spec.enc_n_layers = spec.tf_n_layers = c.layers;
  spec.matrix_type = c.matrix;
  spec.conv_type = spec.pointwise_type = c.conv;
  spec.scale = c.scale;
  return spec;
}

class WeightTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(WeightTypes, ProbabilitiesMatchTheReference) {
  const TypeCase& c = GetParam();
  const SortformerFixtureSpec spec = spec_of(c);
  const LoadedSortformer m(spec);
  ASSERT_EQ(m.status(), ZELCOR_OK);
  constexpr int32_t kFrames = 61;  // 8 encoder frames
  const std::vector<float> mel = testkit::seeded_values(9, 128 * kFrames, 2.0f);
  std::vector<float> probs;
  ASSERT_EQ(reference_forward(m.session(), m.model(), mel, kFrames, probs), ZELCOR_OK);
  int64_t frames = 0;
  const std::vector<double> expected = reference_probs(m, spec, mel, kFrames, &frames);
  ASSERT_EQ(frames, 8);
  ASSERT_EQ(probs.size(), expected.size());
  double worst = 0.0, spread = 0.0;
  for (size_t i = 0; i < probs.size(); ++i) {
    worst = std::max(worst, std::fabs(probs[i] - expected[i]));
    spread = std::max(spread, std::fabs(expected[i] - expected[0]));
  }
  EXPECT_LT(worst, c.tolerance);
  EXPECT_GT(spread, 10 * c.tolerance);  // the probabilities differ by more than the tolerance
}

const TypeCase kTypes[] = {
    {"f32", GGML_TYPE_F32, GGML_TYPE_F32, 16, 4, 2, 0.3f, 1e-5},
    {"f16", GGML_TYPE_F16, GGML_TYPE_F16, 16, 4, 2, 0.3f, 5e-3},
    {"q8_0", GGML_TYPE_Q8_0, GGML_TYPE_F16, 32, 4, 2, 0.2f, 5e-3},
    {"q4_k", GGML_TYPE_Q4_K, GGML_TYPE_F16, 256, 16, 1, 0.08f, 5e-3},
};
INSTANTIATE_TEST_SUITE_P(Sortformer, WeightTypes, ::testing::ValuesIn(kTypes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SortformerForward, OneEncoderFrame) {
  const SortformerFixtureSpec spec;
  const LoadedSortformer m(spec);
  ASSERT_EQ(m.status(), ZELCOR_OK);
  const std::vector<float> mel = testkit::seeded_values(3, 80 * 5, 2.0f);
  std::vector<float> probs;
  ASSERT_EQ(reference_forward(m.session(), m.model(), mel, 5, probs), ZELCOR_OK);
  int64_t frames = 0;
  const std::vector<double> expected = reference_probs(m, spec, mel, 5, &frames);
  ASSERT_EQ(frames, 1);
  ASSERT_EQ(probs.size(), 4u);
  for (size_t i = 0; i < probs.size(); ++i) EXPECT_NEAR(probs[i], expected[i], 2e-5) << i;
}

TEST(SortformerForward, RefusesFeaturesOfAnotherShape) {
  const LoadedSortformer m({});
  ASSERT_EQ(m.status(), ZELCOR_OK);
  testkit::LogCapture log;
  std::vector<float> probs;
  EXPECT_EQ(reference_forward(m.session(), m.model(), std::vector<float>(80 * 5 - 1, 0.0f), 5, probs),
            ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(reference_forward(m.session(), m.model(), {}, 0, probs), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("sortformer offline forward: 399 feature values do not hold 5 frames of 80 mels"));
  EXPECT_TRUE(probs.empty());
}

}  // namespace
}  // namespace zelcor::sortformer::test
