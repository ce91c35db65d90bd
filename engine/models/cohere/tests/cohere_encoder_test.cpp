// The encoder graph of a loaded model against the double-precision reference encoder of the
// file's values, on seeded noise, with the variants a session can choose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "cohere_fixture.h"
#include "models/cohere/cohere_encode.h"
#include "models/cohere/cohere_encoder.h"
#include "models/cohere/cohere_model.h"
#include "reference_encoder.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"
#include "testkit/reference_ops.h"

namespace zelcor::cohere::test {
namespace {

using fixture::CohereFixtureSpec;
using testkit::LoadedModel;
using testkit::LogCapture;

// Largest |actual - expected| over the largest |expected|.

struct Encoded {
  std::vector<float> mel;
  int32_t frames = 0;
  std::vector<float> out;
  int32_t t_enc = 0;
};

Encoded encode(LoadedModel& m, size_t samples, uint64_t seed) {
  auto& session = *static_cast<CohereSession*>(m.session);
  const auto& model = *static_cast<const CohereModel*>(m.model);
  const std::vector<float> audio = testkit::seeded_values(seed, samples, 0.2f);
  Encoded e;
  int32_t mels = 0;
  EXPECT_EQ(model.frontend->compute(audio.data(), audio.size(), session.mel, mels, e.frames, 1, 0), 0);
  EXPECT_EQ(mels, 128);
  e.mel = session.mel;
  EXPECT_EQ(cohere_encode_to_host(session, model, session.mel, e.frames, e.out, e.t_enc, "cohere run", nullptr),
            ZELCOR_OK);
  session.free_run_scratch();
  return e;
}

struct ParityCase {
  const char* name;
  size_t samples;
  int32_t kv_type;
  bool flash;
  double tolerance;
  const char* switch_on = nullptr;  // a convolution kernel switch set for the run
};

class EncoderParity : public ::testing::TestWithParam<ParityCase> {};

TEST_P(EncoderParity, MatchesTheReference) {
  const ParityCase& c = GetParam();
  const CohereFixtureSpec spec;
  LoadedModel m(fixture::make_cohere_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  auto& session = *static_cast<CohereSession*>(m.session);
  session.kv_cache_type = c.kv_type;
  session.encoder_flash = c.flash;
  if (c.switch_on != nullptr) setenv(c.switch_on, "1", 1);
  const Encoded e = encode(m, c.samples, 11);
  if (c.switch_on != nullptr) unsetenv(c.switch_on);
  EXPECT_EQ(e.t_enc, (e.frames + 7) / 8);
  ASSERT_EQ(e.out.size(), static_cast<size_t>(16 * e.t_enc));
  EXPECT_LT(testkit::ref::peak_scaled_error(e.out, reference_encoder(spec, e.mel, e.frames)), c.tolerance);
}

// Keys and values stored as F16 for the flash attention loosen that path's bound.
INSTANTIATE_TEST_SUITE_P(
    Audio, EncoderParity,
    ::testing::Values(ParityCase{"one_second", 16000, 0, false, 5e-4}, ParityCase{"three_seconds", 48000, 0, false, 5e-4},
                      ParityCase{"three_seconds_flash", 48000, 0, true, 5e-4},
                      ParityCase{"one_second_flash_f16_kv", 16000, 2, true, 5e-3},
                      ParityCase{"short_clip", 4000, 1, true, 5e-4},
                      ParityCase{"direct_depthwise", 16000, 0, false, 5e-4, "ZELCOR_CONV_DIRECT_DW"},
                      ParityCase{"direct_pointwise", 16000, 0, false, 5e-4, "ZELCOR_CONV_DIRECT_PW"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncoderParity, HalfPrecisionPointwiseFileGivesTheF32FilesOutput) {
  CohereFixtureSpec f16;
  f16.pointwise_type = GGML_TYPE_F16;
  LoadedModel a(fixture::make_cohere_fixture({}));
  LoadedModel b(fixture::make_cohere_fixture(f16));
  ASSERT_EQ(a.load_status, ZELCOR_OK);
  ASSERT_EQ(b.load_status, ZELCOR_OK);
  const Encoded ea = encode(a, 24000, 5);
  const Encoded eb = encode(b, 24000, 5);
  EXPECT_EQ(ea.out, eb.out);
}

TEST(RelativePositions, RowsRunFromTMinusOneDownToMinusTMinusOne) {
  for (int32_t T : {1, 5, 38}) {
    const std::vector<float> table = cohere_rel_pos_table(T, 16);
    const std::vector<double> expected = reference_positions(T, 16);
    ASSERT_EQ(table.size(), static_cast<size_t>((2 * T - 1) * 16));
    double worst = 0.0;
    for (size_t i = 0; i < table.size(); ++i) worst = std::max(worst, std::abs(table[i] - expected[i]));
    EXPECT_LT(worst, 1e-5) << T;
    // Row T - 1 is position 0: sin 0 and cos 0.
    EXPECT_EQ(table[static_cast<size_t>((T - 1) * 16)], 0.0f);
    EXPECT_EQ(table[static_cast<size_t>((T - 1) * 16 + 1)], 1.0f);
  }
}

class EncoderGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_.load_status, ZELCOR_OK);
    ggml_init_params init{cohere_encoder_context_bytes(model().hp), nullptr, true};
    ctx_ = ggml_init(init);
  }
  void TearDown() override { ggml_free(ctx_); }
  const CohereModel& model() const { return *static_cast<const CohereModel*>(m_.model); }

  LoadedModel m_{fixture::make_cohere_fixture({})};
  ggml_context* ctx_ = nullptr;
};

TEST_F(EncoderGraph, NamesItsTapsAndOutput) {
  const CohereEncoderGraph g = build_cohere_encoder(ctx_, model().weights, model().hp, 100, {});
  ASSERT_NE(g.graph, nullptr);
  EXPECT_EQ(g.frames, 13);
  EXPECT_STREQ(ggml_get_name(g.mel_in), "mel.in");
  EXPECT_EQ(g.mel_in->ne[0], 100);
  EXPECT_EQ(g.mel_in->ne[1], 128);
  EXPECT_STREQ(ggml_get_name(g.pos_emb), "pos_emb.in");
  EXPECT_EQ(g.pos_emb->ne[0], 16);
  EXPECT_EQ(g.pos_emb->ne[1], 25);
  EXPECT_STREQ(ggml_get_name(g.pre_encode), "enc.pre_encode.out");
  EXPECT_STREQ(ggml_get_name(g.block0_out), "enc.block.0.out");
  EXPECT_EQ(g.mid_out, g.block0_out);  // block n_layers / 2 - 1 = 0
  EXPECT_STREQ(ggml_get_name(g.last_out), "enc.block.1.out");
  EXPECT_STREQ(ggml_get_name(g.final), "enc.final");
  EXPECT_STREQ(ggml_get_name(g.out), "enc_dec_proj.out");
  EXPECT_EQ(g.out->ne[0], 16);
  EXPECT_EQ(g.out->ne[1], 13);
  EXPECT_EQ(ggml_graph_get_tensor(g.graph, "enc_dec_proj.out"), g.out);
}

TEST_F(EncoderGraph, RefusesNoFramesAndAnUnsupportedGeometry) {
  {
    LogCapture log;
    EXPECT_EQ(build_cohere_encoder(ctx_, model().weights, model().hp, 0, {}).graph, nullptr);
    EXPECT_TRUE(log.contains("n_mel_frames=0)"));
    EXPECT_TRUE(log.contains("cohere encoder: invalid arg (ctx="));
  }
  for (auto [factor, mels] : {std::pair{4, 128}, std::pair{8, 80}}) {
    CohereHParams hp = model().hp;
    hp.subsampling_factor = factor;
    hp.num_mels = mels;
    LogCapture log;
    const CohereEncoderGraph g = build_cohere_encoder(ctx_, model().weights, hp, 100, {});
    EXPECT_EQ(g.graph, nullptr);
    EXPECT_EQ(g.mel_in, nullptr);
    EXPECT_TRUE(log.contains("cohere encoder: unsupported geometry subsampling_factor=" + std::to_string(factor) +
                             " num_mels=" + std::to_string(mels) + " (only 8/128 implemented)"));
  }
}

}  // namespace
}  // namespace zelcor::cohere::test
