// The encoder graph against the double-precision reference: the stem's output-length rule, partial
// rotary attention with and without head padding, and the weight types the catalog ships.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "core/blocks/partial_rope.h"
#include "moonshine_handles.h"
#include "models/moonshine/moonshine_encode.h"
#include "models/moonshine/moonshine_encoder.h"
#include "models/moonshine/moonshine_model.h"
#include "moonshine_fixture.h"
#include "reference_moonshine.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_ops.h"
#include "zelcor.h"

namespace zelcor::moonshine::test {
namespace {

using fixture::MoonshineFixtureSpec;
using testkit::LoadedModel;
using testkit::LogCapture;


// The engine's encoder output of `samples`; empty after a failure.
std::vector<float> encode(LoadedModel& m, const std::vector<float>& samples, int32_t& t_enc,
                          int* status = nullptr) {
  std::vector<float> out;
  const int got = moonshine_encode_to_host(session_of(m), model_of(m), samples.data(),
                                           static_cast<int32_t>(samples.size()), out, t_enc, "test", nullptr);
  session_of(m).free_run_scratch();
  if (status != nullptr) *status = got;
  return got == ZELCOR_OK ? out : std::vector<float>{};
}

TEST(MoonshineStem, OutputLengthFollowsTheUnpaddedConvolutions) {
  LoadedModel m(fixture::make_moonshine_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  // Kernels (4, 3, 2), strides (2, 1, 2): 10 -> 4 -> 2 -> 1.
  const std::pair<int64_t, int32_t> cases[] = {{10, 1}, {9, 0}, {3, 0}, {13, 1}, {14, 2}, {200, 48}};
  for (const auto& [samples, frames] : cases)
    EXPECT_EQ(moonshine_encoder_frames(model_of(m).hp, samples), frames) << samples;

  int32_t t_enc = 0;
  EXPECT_EQ(encode(m, testkit::seeded_values(3, 10, 0.2f), t_enc).size(), 32u);
  EXPECT_EQ(t_enc, 1);
  LogCapture log;
  int status = 0;
  EXPECT_TRUE(encode(m, testkit::seeded_values(3, 9, 0.2f), t_enc, &status).empty());
  EXPECT_EQ(status, ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("moonshine encoder: input too short (n_samples=9 produces T_enc<=0)"));
}

TEST(MoonshineRope, RotatesAnEvenLeadingPartOfEachHead) {
  const struct {
    int32_t head_dim;
    float factor;
    int32_t dims;
  } cases[] = {{36, 0.9f, 32}, {52, 0.9f, 46}, {16, 0.9f, 14}, {36, 1.0f, 36}, {37, 1.0f, 36}, {1, 0.9f, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(partial_rope_dims(c.head_dim, c.factor), c.dims) << c.head_dim << " x " << c.factor;
    EXPECT_EQ(reference_rope_dims(c.head_dim, c.factor), c.dims) << c.head_dim << " x " << c.factor;
  }
}

struct ParityCase {
  const char* name;
  uint32_t d_model;
  uint32_t heads;
  float rotary_factor;
  uint32_t pad_to;
  bool flash;
  ggml_type matrix_type;
  ggml_type conv_type;
  double tolerance;
};

void PrintTo(const ParityCase& c, std::ostream* os) { *os << c.name; }

MoonshineFixtureSpec spec_of(const ParityCase& c) {
  MoonshineFixtureSpec spec;
  spec.d_model = c.d_model;
  spec.enc_n_heads = c.heads;
  spec.dec_n_heads = c.heads;
  spec.enc_n_layers = 2;
  spec.partial_rotary_factor = c.rotary_factor;
  spec.pad_head_dim_to_multiple_of = c.pad_to;
  spec.matrix_type = c.matrix_type;
  spec.conv_type = c.conv_type;
  return spec;
}

class EncoderParity : public ::testing::TestWithParam<ParityCase> {};

TEST_P(EncoderParity, MatchesTheReference) {
  const ParityCase& c = GetParam();
  const MoonshineFixtureSpec spec = spec_of(c);
  LoadedModel m(fixture::make_moonshine_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  session_of(m).encoder_flash = c.flash;
  const std::vector<float> audio = testkit::seeded_values(11, 200, 0.5f);
  int32_t t_enc = 0;
  const std::vector<float> out = encode(m, audio, t_enc);
  ASSERT_EQ(t_enc, 48);
  EXPECT_LT(testkit::ref::max_relative_error(out, reference_encoder(spec, audio), 1.0), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, EncoderParity,
    ::testing::Values(
        ParityCase{"f32_flash", 32, 2, 0.9f, 0, true, GGML_TYPE_F32, GGML_TYPE_F32, 1e-4},
        ParityCase{"f32_explicit", 32, 2, 0.9f, 0, false, GGML_TYPE_F32, GGML_TYPE_F32, 1e-4},
        ParityCase{"head_36_padded_to_64", 36, 1, 0.9f, 64, true, GGML_TYPE_F32, GGML_TYPE_F32, 1e-4},
        ParityCase{"head_36_padded_explicit", 36, 1, 0.9f, 64, false, GGML_TYPE_F32, GGML_TYPE_F32, 1e-4},
        ParityCase{"head_52_rotates_46", 52, 1, 0.9f, 0, true, GGML_TYPE_F32, GGML_TYPE_F32, 1e-4},
        ParityCase{"whole_rotation", 32, 4, 1.0f, 0, true, GGML_TYPE_F32, GGML_TYPE_F32, 1e-4},
        ParityCase{"f16", 32, 2, 0.9f, 0, true, GGML_TYPE_F16, GGML_TYPE_F16, 2e-2},
        ParityCase{"q8_0", 32, 2, 0.9f, 0, true, GGML_TYPE_Q8_0, GGML_TYPE_F16, 5e-2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MoonshineHeadPadding, LeavesTheOutputUnchanged) {
  ParityCase c{"", 36, 1, 0.9f, 0, true, GGML_TYPE_F32, GGML_TYPE_F32, 0};
  LoadedModel plain(fixture::make_moonshine_fixture(spec_of(c)));
  c.pad_to = 64;
  LoadedModel padded(fixture::make_moonshine_fixture(spec_of(c)));
  ASSERT_EQ(plain.load_status, ZELCOR_OK);
  ASSERT_EQ(padded.load_status, ZELCOR_OK);
  const std::vector<float> audio = testkit::seeded_values(12, 120, 0.5f);
  int32_t t_plain = 0, t_padded = 0;
  const std::vector<float> a = encode(plain, audio, t_plain), b = encode(padded, audio, t_padded);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_FALSE(a.empty());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-5) << i;
}

}  // namespace
}  // namespace zelcor::moonshine::test
