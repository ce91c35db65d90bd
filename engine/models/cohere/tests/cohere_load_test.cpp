// Loading of "cohere_asr" files: the derived values, every refusal with its message, the
// batch-norm folding, the query-bias fusion and the promotion of F16 pointwise kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <ggml-backend.h>

#include "cohere_fixture.h"
#include "models/cohere/cohere_model.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::cohere::test {
namespace {

using fixture::CohereFixtureSpec;
using testkit::LoadedModel;
using testkit::LogCapture;

const CohereModel& cohere(const LoadedModel& m) { return *static_cast<const CohereModel*>(m.model); }

std::vector<float> read(const ggml_tensor* t) {
  std::vector<float> v(static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_get(t, v.data(), 0, v.size() * sizeof(float));
  return v;
}

TEST(CohereLoad, DerivesVariantLimitsAndFrameDuration) {
  LoadedModel m(fixture::make_cohere_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const CohereModel& model = cohere(m);
  EXPECT_EQ(model.variant, "cohere-asr");
  // 5000 positions x 8 x 160 samples at 16 kHz.
  EXPECT_EQ(model.caps.max_audio_ms, 400000);
  EXPECT_DOUBLE_EQ(model.frame_ms, 80.0);
  EXPECT_EQ(model.caps.native_sample_rate, 16000);
  EXPECT_EQ(model.caps.max_timestamp_kind, ZELCOR_TIMESTAMPS_NONE);
  EXPECT_EQ(model.vocab.eos_id, fixture::kEosId);
  EXPECT_EQ(model.weights.vocab_rows, fixture::kVocabSize);
  ASSERT_NE(model.frontend, nullptr);
  EXPECT_EQ(model.frontend->config().window, "hann_symmetric");
  EXPECT_EQ(model.frontend->config().pad_mode, "constant");
  ASSERT_NE(m.session, nullptr);
}

TEST(CohereLoad, FileVariantAndUnlimitedPositions) {
  CohereFixtureSpec spec;
  spec.variant = "cohere-tiny";
  spec.pos_emb_max_len = 0;
  spec.pad_mode.clear();
  LoadedModel m(fixture::make_cohere_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_EQ(cohere(m).variant, "cohere-tiny");
  EXPECT_EQ(cohere(m).caps.max_audio_ms, 0);
  EXPECT_EQ(cohere(m).hp.pos_emb_max_len, 0);
  EXPECT_EQ(cohere(m).frontend->config().pad_mode, "reflect");
}

struct Refusal {
  const char* name;
  std::function<void(CohereFixtureSpec&)> edit;
  std::string message;
  std::function<void(testkit::GgufFixture&)> after = nullptr;  // changes beyond the base recipe
};

// A refusal whose file keeps every tensor but writes `key` as 0.
Refusal zero_key(const char* name, const char* key, const char* message) {
  return {name, [key](CohereFixtureSpec& s) { s.omit.insert(key); }, message,
          [key](testkit::GgufFixture& f) { f.set_u32(key, 0); }};
}

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class LoadRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(LoadRefusal, FailsWithStatus4AndTheMessage) {
  const Refusal& r = GetParam();
  CohereFixtureSpec spec;
  r.edit(spec);
  testkit::GgufFixture f = fixture::make_cohere_fixture(spec);
  if (r.after) r.after(f);
  LogCapture log;
  LoadedModel m(f);
  EXPECT_EQ(m.load_status, ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(m.model, nullptr);
  EXPECT_TRUE(log.contains(r.message)) << "expected: " << r.message;
}

const Refusal kRefusals[] = {
    {"encoder_zero_layers", [](auto& s) { s.enc_n_layers = 0; }, "cohere: encoder hparams must be positive"},
    zero_key("encoder_zero_channels", "stt.cohere.encoder.subsampling_channels",
             "cohere: encoder hparams must be positive"),
    {"encoder_heads", [](auto& s) { s.enc_n_heads = 3; },
     "cohere: encoder d_model (16) not divisible by n_heads (3)"},
    zero_key("decoder_zero_inner", "stt.cohere.decoder.inner_size", "cohere: decoder hparams must be positive"),
    zero_key("decoder_zero_positions", "stt.cohere.decoder.max_seq_len", "cohere: decoder hparams must be positive"),
    {"decoder_heads", [](auto& s) { s.dec_n_heads = 3; }, "cohere: decoder hidden (16) not divisible by n_heads (3)"},
    {"activation", [](auto& s) { s.activation = "gelu"; },
     "cohere: unsupported decoder activation \"gelu\" (only relu, silu, swish are implemented)"},
    zero_key("frontend_zero_hop", "stt.frontend.hop_length", "cohere: frontend dimensions must be positive"),
    zero_key("frontend_zero_rate", "stt.frontend.sample_rate", "cohere: frontend dimensions must be positive"),
    {"window_longer_than_fft", [](auto& s) { s.win_length = 600; }, "cohere: frontend win_length (600) > n_fft (512)"},
    {"mel_band", [](auto& s) { s.f_min = 8000.0f; s.f_max = 4000.0f; },
     "cohere: frontend mel band invalid: f_min=8000.000000 f_max=4000.000000"},
    {"negative_f_min", [](auto& s) { s.f_min = -1.0f; },
     "cohere: frontend mel band invalid: f_min=-1.000000 f_max=8000.000000"},
    {"frontend_type", [](auto& s) { s.frontend_type = "fbank"; },
     "cohere: unsupported frontend type \"fbank\" (only \"mel\")"},
    {"window", [](auto& s) { s.window = "hann_periodic"; },
     "cohere: unsupported frontend window \"hann_periodic\" (only \"hann\" is implemented)"},
    {"normalize", [](auto& s) { s.normalize = "none"; },
     "cohere: unsupported frontend normalize \"none\" (only \"per_feature\" is implemented)"},
    {"fft_not_power_of_two", [](auto& s) { s.n_fft = 500; }, "cohere: frontend n_fft (500) must be a power of 2"},
    {"pad_mode", [](auto& s) { s.pad_mode = "edge"; },
     "cohere: unsupported frontend pad_mode \"edge\" (only \"reflect\" and \"constant\" are implemented)"},
    {"subsampling_by_4", [](auto& s) { s.subsampling_factor = 4; },
     "cohere encoder: unsupported geometry subsampling_factor=4 num_mels=128 (only 8/128 implemented)"},
    {"eighty_mels", [](auto& s) { s.num_mels = 80; },
     "cohere encoder: unsupported geometry subsampling_factor=8 num_mels=80 (only 8/128 implemented)"},
    {"missing_key", [](auto& s) { s.omit.insert("stt.cohere.decoder.max_seq_len"); },
     "cohere: required KV \"stt.cohere.decoder.max_seq_len\" missing or wrong type"},
    {"optional_key_wrong_type", [](auto&) {}, "cohere: optional KV \"stt.cohere.encoder.use_bias\" has wrong type",
     [](testkit::GgufFixture& f) { f.set_str("stt.cohere.encoder.use_bias", "yes"); }},
    {"no_eos", [](auto& s) { s.eos = false; },
     "cohere: GGUF tokenizer has no eos_token_id -- regenerate with an up-to-date converter"},
    {"no_token_embedding", [](auto& s) { s.omit.insert("dec.embed.token.weight"); },
     "cohere: missing tensor \"dec.embed.token.weight\""},
    {"token_embedding_width",
     [](auto& s) { s.omit.insert("dec.embed.token.weight"); },
     "cohere: dec.embed.token.weight ne[0]=8, expected 16",
     [](testkit::GgufFixture& f) {
       f.add_seeded_tensor("dec.embed.token.weight", GGML_TYPE_F32, {8, fixture::kVocabSize}, 5);
     }},
    {"token_embedding_rows",
     [](auto& s) { s.omit.insert("dec.embed.token.weight"); s.omit.insert("head.bias"); },
     "cohere: the tokenizer's 24 ids exceed the 8 rows of dec.embed.token.weight",
     [](testkit::GgufFixture& f) {
       f.add_seeded_tensor("dec.embed.token.weight", GGML_TYPE_F32, {16, 8}, 5);
       f.add_seeded_tensor("head.bias", GGML_TYPE_F32, {8}, 1);
     }},
    {"missing_block_tensor", [](auto& s) { s.omit.insert("enc.blocks.1.attn.linear_pos.weight"); },
     "cohere: missing tensor \"enc.blocks.1.attn.linear_pos.weight\""},
    {"bias_type", [](auto& s) { s.omit.insert("head.bias"); }, "cohere: tensor \"head.bias\" type mismatch",
     [](testkit::GgufFixture& f) { f.add_seeded_tensor("head.bias", GGML_TYPE_F16, {fixture::kVocabSize}, 1); }},
    {"window_table_type", [](auto&) {}, "cohere: tensor \"frontend.window\" has type 1, expected F32 (0)",
     [](testkit::GgufFixture& f) { f.add_seeded_tensor("frontend.window", GGML_TYPE_F16, {400}, 3); }},
    {"window_table_size", [](auto&) {}, "cohere: tensor \"frontend.window\" has 512 elements, expected 400",
     [](testkit::GgufFixture& f) { f.add_seeded_tensor("frontend.window", GGML_TYPE_F32, {512}, 3); }},
};

INSTANTIATE_TEST_SUITE_P(Files, LoadRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CohereLoad, ReadsTheOptionalFrontEndTables) {
  testkit::GgufFixture f = fixture::make_cohere_fixture({});
  std::vector<float> window(400, 0.5f);
  f.add_tensor("frontend.window", GGML_TYPE_F32, {400}, window);
  LoadedModel m(f);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_EQ(cohere(m).frontend->config().window_table, window);
}

struct FoldCase {
  float gamma, beta, mean, var;
};

TEST(BatchNormFolding, EqualsTheHandComputation) {
  const FoldCase cases[] = {{1.0f, 0.0f, 0.0f, 1.0f - 1e-5f}, {2.0f, 0.5f, 0.25f, 3.0f}, {-0.7f, 1.5f, -2.0f, 0.01f},
                            {0.3f, -0.2f, 4.0f, 0.0f}};
  for (const FoldCase& c : cases) {
    float scale = 0.0f, shift = 0.0f;
    fold_batch_norm(&c.gamma, &c.beta, &c.mean, &c.var, 1, &scale, &shift);
    const double s = c.gamma / std::sqrt(static_cast<double>(c.var) + 1e-5);
    EXPECT_NEAR(scale, s, 1e-6 * std::fabs(s)) << c.gamma << " " << c.var;
    EXPECT_NEAR(shift, c.beta - c.mean * s, 1e-5) << c.gamma << " " << c.var;
  }
  const FoldCase identity = cases[0];
  float scale = 0.0f, shift = 1.0f;
  fold_batch_norm(&identity.gamma, &identity.beta, &identity.mean, &identity.var, 1, &scale, &shift);
  EXPECT_NEAR(scale, 1.0f, 1e-6f);
  EXPECT_EQ(shift, 0.0f);
}

TEST(BatchNormFolding, LoadedBlocksHoldTheFoldedFileStatistics) {
  const CohereFixtureSpec spec;
  LoadedModel m(fixture::make_cohere_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const auto& blocks = cohere(m).weights.enc_blocks;
  ASSERT_EQ(blocks.size(), 2u);
  for (size_t b = 0; b < blocks.size(); ++b) {
    const std::string p = "enc.blocks." + std::to_string(b) + ".conv.bn.";
    const auto gamma = fixture::fixture_tensor_values(spec, p + "weight");
    const auto beta = fixture::fixture_tensor_values(spec, p + "bias");
    const auto mean = fixture::fixture_tensor_values(spec, p + "running_mean");
    const auto var = fixture::fixture_tensor_values(spec, p + "running_var");
    ASSERT_NE(blocks[b].layer.bn_scale, nullptr);
    EXPECT_EQ(blocks[b].layer.bn_scale->type, GGML_TYPE_F32);
    const auto scale = read(blocks[b].layer.bn_scale), shift = read(blocks[b].layer.bn_shift);
    ASSERT_EQ(scale.size(), 16u);
    for (size_t i = 0; i < scale.size(); ++i) {
      const double s = gamma[i] / std::sqrt(static_cast<double>(var[i]) + 1e-5);
      EXPECT_NEAR(scale[i], s, 1e-5) << b << ":" << i;
      EXPECT_NEAR(shift[i], beta[i] - mean[i] * s, 1e-5) << b << ":" << i;
    }
  }
}

TEST(QueryBiasFusion, PositionBiasesCarryTheQueryBiasAndTheGraphNoLonger) {
  const CohereFixtureSpec spec;
  LogCapture log;
  LoadedModel m(fixture::make_cohere_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_TRUE(log.contains("cohere: fused Q bias into pos_u/pos_v for 2 encoder blocks"));
  const auto& blocks = cohere(m).weights.enc_blocks;
  for (size_t b = 0; b < blocks.size(); ++b) {
    const std::string p = "enc.blocks." + std::to_string(b) + ".attn.";
    const auto q = fixture::fixture_tensor_values(spec, p + "linear_q.bias");
    EXPECT_EQ(blocks[b].layer.q_b, nullptr);
    for (const char* which : {"pos_bias_u", "pos_bias_v"}) {
      const auto file = fixture::fixture_tensor_values(spec, p + which);
      const auto loaded = read(which[9] == 'u' ? blocks[b].layer.pos_bias_u : blocks[b].layer.pos_bias_v);
      ASSERT_EQ(loaded.size(), q.size());
      for (size_t i = 0; i < q.size(); ++i) EXPECT_FLOAT_EQ(loaded[i], file[i] + q[i]) << which << " " << i;
    }
  }
}

TEST(PointwisePromotion, HalfPrecisionPointwiseKernelsBecomeF32) {
  CohereFixtureSpec spec;
  spec.pointwise_type = GGML_TYPE_F16;
  LoadedModel m(fixture::make_cohere_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const CohereModel& model = cohere(m);
  EXPECT_NE(model.promoted_ctx, nullptr);
  for (const auto& b : model.weights.enc_blocks) {
    EXPECT_EQ(b.layer.pw1_w->type, GGML_TYPE_F32);
    EXPECT_EQ(b.layer.pw2_w->type, GGML_TYPE_F32);
    EXPECT_EQ(b.layer.dw_w->type, GGML_TYPE_F32);
  }
  LoadedModel f32(fixture::make_cohere_fixture({}));
  ASSERT_EQ(f32.load_status, ZELCOR_OK);
  EXPECT_EQ(cohere(f32).promoted_ctx, nullptr);
  EXPECT_EQ(read(model.weights.enc_blocks[1].layer.pw1_w), read(cohere(f32).weights.enc_blocks[1].layer.pw1_w));
}

}  // namespace
}  // namespace zelcor::cohere::test
