// Loading of "sortformer" files: the derived values and front end, every key and tensor refusal
// with its message, and the batch-norm folding.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <ggml-backend.h>

#include "loaded_sortformer.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::sortformer::test {
namespace {

using fixture::SortformerFixtureSpec;
using testkit::LogCapture;

std::vector<float> read(const ggml_tensor* t) {
  std::vector<float> v(static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_get(t, v.data(), 0, v.size() * sizeof(float));
  return v;
}

TEST(SortformerLoad, DerivesCapabilitiesFrontEndAndSizes) {
  SortformerFixtureSpec spec;
  spec.normalize = "none";
  spec.pre_emphasis = 0.5f;
  const LoadedSortformer m(spec);
  ASSERT_EQ(m.status(), ZELCOR_OK);
  const SortformerModel& model = m.model();
  EXPECT_EQ(model.variant, "diar_streaming_sortformer_4spk-v2.1");
  EXPECT_EQ(model.caps.native_sample_rate, 16000);
  EXPECT_FALSE(model.caps.supports_translate);
  EXPECT_EQ(model.caps.max_timestamp_kind, ZELCOR_TIMESTAMPS_NONE);
  EXPECT_EQ(model.feature_bits, (uint64_t{1} << 3) | (uint64_t{1} << 6));
  EXPECT_EQ(model.tokenizer(), nullptr);
  const SortformerHParams& hp = model.net.hparams;
  EXPECT_EQ(hp.max_speakers, 4);
  EXPECT_EQ(hp.frame_hop, 1280);
  EXPECT_FALSE(hp.pre_ln);
  EXPECT_EQ(hp.stream_chunk_len, 6);
  EXPECT_EQ(hp.stream_spkcache_update_period, 144);
  EXPECT_EQ(model.net.encoder.pre_encode_width, 4 * 80 / 8);
  ASSERT_NE(model.frontend, nullptr);
  const MelFrontendConfig& fe = model.frontend->config();
  EXPECT_EQ(fe.num_mels, 80);
  EXPECT_EQ(fe.window, "hann_symmetric");
  EXPECT_EQ(fe.pad_mode, "constant");
  EXPECT_EQ(fe.normalize, "none");
  EXPECT_FLOAT_EQ(fe.pre_emphasis, 0.5f);
  EXPECT_FLOAT_EQ(fe.f_min, 0.0f);
  EXPECT_FLOAT_EQ(fe.f_max, 8000.0f);
  EXPECT_TRUE(fe.frames_ceil);
  ASSERT_EQ(model.net.encoder_weights.enc_blocks.size(), 2u);
  ASSERT_EQ(model.net.head.blocks.size(), 2u);
  EXPECT_NE(model.net.head.spk_w, nullptr);
  EXPECT_NE(model.net.head.spk_b, nullptr);
  ASSERT_NE(m.loaded->session, nullptr);
}

TEST(SortformerLoad, TheFrontEndGivesOneFramePerStartedHop) {
  const LoadedSortformer m({});
  ASSERT_EQ(m.status(), ZELCOR_OK);
  const std::vector<float> samples(1601, 0.25f);
  std::vector<float> features;
  int32_t mels = 0, frames = 0;
  ASSERT_EQ(m.model().frontend->compute(samples.data(), samples.size(), features, mels, frames, 1, 0), 0);
  EXPECT_EQ(mels, 80);
  EXPECT_EQ(frames, 11);  // ceil(1601 / 160)
}

// Values of keys that are read but change nothing, and an explicit pre_ln = false.
TEST(SortformerLoad, UnusedKeysAndPostLnLoad) {
  SortformerFixtureSpec spec;
  spec.variant = "diar_tiny";
  spec.window = "povey";
  spec.conv_norm_type = "layer_norm";
  spec.feat_in = 999;
  spec.activation = "gelu";
  spec.pre_ln = false;
  const LoadedSortformer m(spec);
  ASSERT_EQ(m.status(), ZELCOR_OK);
  EXPECT_EQ(m.model().variant, "diar_tiny");
  EXPECT_EQ(m.model().frontend->config().window, "hann_symmetric");
  EXPECT_EQ(m.model().net.hparams.activation, "gelu");
}

struct Refusal {
  const char* name;
  std::function<void(SortformerFixtureSpec&)> edit;
  std::string message;
  std::function<void(testkit::GgufFixture&)> after = nullptr;  // written after the recipe
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class LoadRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(LoadRefusal, FailsWithStatus4AndTheMessage) {
  const Refusal& r = GetParam();
  SortformerFixtureSpec spec;
  r.edit(spec);
  testkit::GgufFixture f = fixture::make_sortformer_fixture(spec);
  if (r.after) r.after(f);
  LogCapture log;
  testkit::LoadedModel m(f);
  EXPECT_EQ(m.load_status, ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(m.model, nullptr);
  EXPECT_TRUE(log.contains(r.message)) << "expected: " << r.message;
}

Refusal missing(const char* key) {
  return {key, [key](SortformerFixtureSpec& s) { s.omit.insert(key); },
          std::string("sortformer: required KV \"") + key + "\" missing or wrong type"};
}

// Every required key, in table order; the read-but-unused ones must be present too.
const Refusal kMissingKeys[] = {
    missing("stt.sortformer.max_speakers"),
    missing("stt.sortformer.frame_hop"),
    missing("stt.sortformer.encoder.n_layers"),
    missing("stt.sortformer.encoder.d_model"),
    missing("stt.sortformer.encoder.n_heads"),
    missing("stt.sortformer.encoder.d_ff"),
    missing("stt.sortformer.encoder.conv_kernel"),
    missing("stt.sortformer.encoder.subsampling_factor"),
    missing("stt.sortformer.encoder.subsampling_channels"),
    missing("stt.sortformer.encoder.feat_in"),
    missing("stt.sortformer.encoder.pos_emb_max_len"),
    missing("stt.sortformer.encoder.conv_norm_type"),
    missing("stt.sortformer.transformer.n_layers"),
    missing("stt.sortformer.transformer.d_model"),
    missing("stt.sortformer.transformer.n_heads"),
    missing("stt.sortformer.transformer.d_ff"),
    missing("stt.sortformer.transformer.activation"),
    missing("stt.frontend.num_mels"),
    missing("stt.frontend.sample_rate"),
    missing("stt.frontend.n_fft"),
    missing("stt.frontend.win_length"),
    missing("stt.frontend.hop_length"),
    missing("stt.frontend.window"),
    missing("stt.frontend.normalize"),
    missing("stt.frontend.dither"),
    missing("stt.frontend.pre_emphasis"),
    missing("stt.sortformer.stream.chunk_len"),
    missing("stt.sortformer.stream.spkcache_len"),
    missing("stt.sortformer.stream.fifo_len"),
    missing("stt.sortformer.stream.spkcache_update_period"),
};
INSTANTIATE_TEST_SUITE_P(MissingKeys, LoadRefusal, ::testing::ValuesIn(kMissingKeys),
                         [](const auto& info) { return "key" + std::to_string(info.index); });

// A key written again with another value after the recipe's (the reader takes the first entry of
// a key, so the recipe leaves it out).
Refusal rewritten(const char* name, const char* key, std::function<void(testkit::GgufFixture&)> write,
                  std::string message) {
  return {name, [key](SortformerFixtureSpec& s) { s.omit.insert(key); }, std::move(message), std::move(write)};
}

const Refusal kValueRefusals[] = {
    rewritten("speakers_as_string", "stt.sortformer.max_speakers",
              [](auto& f) { f.set_str("stt.sortformer.max_speakers", "4"); },
              "sortformer: required KV \"stt.sortformer.max_speakers\" missing or wrong type"),
    rewritten("dither_as_u32", "stt.frontend.dither", [](auto& f) { f.set_u32("stt.frontend.dither", 0); },
              "sortformer: required KV \"stt.frontend.dither\" missing or wrong type"),
    rewritten("window_as_u32", "stt.frontend.window", [](auto& f) { f.set_u32("stt.frontend.window", 1); },
              "sortformer: required KV \"stt.frontend.window\" missing or wrong type"),
    {"pre_ln_as_u32", [](auto&) {}, "sortformer: optional KV \"stt.sortformer.transformer.pre_ln\" has wrong type",
     [](auto& f) { f.set_u32("stt.sortformer.transformer.pre_ln", 0); }},
    rewritten("speakers_2_pow_31", "stt.sortformer.max_speakers",
              [](auto& f) { f.set_u32("stt.sortformer.max_speakers", 0x80000000u); },
              "sortformer: stt.sortformer.max_speakers=2147483648 is out of range"),
    rewritten("tf_width_2_pow_31", "stt.sortformer.transformer.d_model",
              [](auto& f) { f.set_u32("stt.sortformer.transformer.d_model", 0xFFFFFFFFu); },
              "sortformer: stt.sortformer.transformer.d_model=4294967295 is out of range"),
    {"tf_no_heads", [](auto& s) { s.tf_n_heads = 0; }, "sortformer: tf_d_model 16 not divisible by tf_n_heads 0"},
    {"tf_heads_split", [](auto& s) { s.tf_n_heads = 3; }, "sortformer: tf_d_model 16 not divisible by tf_n_heads 3"},
    {"pre_ln", [](auto& s) { s.pre_ln = true; }, "sortformer: pre_ln=true transformer not supported (post-LN only)"},
    rewritten("no_speakers", "stt.sortformer.max_speakers", [](auto& f) { f.set_u32("stt.sortformer.max_speakers", 0); },
              "sortformer: max_speakers, tf_d_model and tf_d_ff must be positive (have 0, 16, 32)"),
    rewritten("tf_no_ff", "stt.sortformer.transformer.d_ff",
              [](auto& f) { f.set_u32("stt.sortformer.transformer.d_ff", 0); },
              "sortformer: max_speakers, tf_d_model and tf_d_ff must be positive (have 4, 16, 0)"),
    rewritten("encoder_no_heads", "stt.sortformer.encoder.n_heads",
              [](auto& f) { f.set_u32("stt.sortformer.encoder.n_heads", 0); },
              "sortformer: encoder d_model, n_heads, d_ff, conv_kernel and subsampling_channels must be positive"),
    rewritten("encoder_no_channels", "stt.sortformer.encoder.subsampling_channels",
              [](auto& f) { f.set_u32("stt.sortformer.encoder.subsampling_channels", 0); },
              "sortformer: encoder d_model, n_heads, d_ff, conv_kernel and subsampling_channels must be positive"),
    {"encoder_heads_split", [](auto& s) { s.enc_n_heads = 3; },
     "sortformer: encoder d_model 16 not divisible by n_heads 3"},
    {"subsampling_4", [](auto& s) { s.subsampling_factor = 4; },
     "sortformer: unsupported subsampling_factor=4 (only 8 implemented)"},
    {"mels_84", [](auto& s) { s.num_mels = 84; }, "sortformer: n_mels=84 not divisible by subsampling_factor=8"},
    {"window_longer_than_fft", [](auto& s) { s.win_length = 600; }, "sortformer: front end refused"},
};
INSTANTIATE_TEST_SUITE_P(Values, LoadRefusal, ::testing::ValuesIn(kValueRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// A tensor of the recipe replaced by one of another type or shape (or left out).
Refusal replaced(const char* name, const char* tensor, ggml_type type, std::vector<int64_t> ne, std::string message,
                 uint32_t enc_layers = 2) {
  return {name,
          [tensor, enc_layers](SortformerFixtureSpec& s) {
            s.omit.insert(tensor);
            s.enc_n_layers = enc_layers;
          },
          std::move(message),
          [tensor, type, ne](testkit::GgufFixture& f) {
            if (!ne.empty()) f.add_seeded_tensor(tensor, type, ne, 7, 0.5f);
          }};
}

const Refusal kTensorRefusals[] = {
    replaced("block3_pos_bias_v", "enc.blocks.3.attn.pos_bias_v", GGML_TYPE_F32, {},
             "sortformer: missing tensor \"enc.blocks.3.attn.pos_bias_v\"", 4),
    replaced("pre_encode_out", "enc.pre_encode.out.bias", GGML_TYPE_F32, {},
             "sortformer: missing tensor \"enc.pre_encode.out.bias\""),
    replaced("pos_bias_shape", "enc.blocks.0.attn.pos_bias_u", GGML_TYPE_F32, {16, 1},
             "sortformer: tensor \"enc.blocks.0.attn.pos_bias_u\" shape mismatch: expected ne[0]=8, got 16"),
    replaced("depthwise_q8", "enc.blocks.1.conv.depthwise.weight", GGML_TYPE_Q8_0, {32, 1, 16},
             "sortformer: tensor \"enc.blocks.1.conv.depthwise.weight\" type mismatch"),
    replaced("bn_var_f16", "enc.blocks.1.conv.bn.running_var", GGML_TYPE_F16, {16},
             "sortformer: tensor \"enc.blocks.1.conv.bn.running_var\" type mismatch: expected one of {f32}, got f16"),
    replaced("bn_weight_short", "enc.blocks.0.conv.bn.weight", GGML_TYPE_F32, {15},
             "sortformer: tensor \"enc.blocks.0.conv.bn.weight\" shape mismatch: expected ne[0]=16, got 15"),
    replaced("bn_mean_2d", "enc.blocks.0.conv.bn.running_mean", GGML_TYPE_F32, {16, 2},
             "sortformer: tensor \"enc.blocks.0.conv.bn.running_mean\" has unexpected non-1 ne[1]=2"),
    replaced("fc1_weight", "diar.fc1.weight", GGML_TYPE_F32, {16, 17},
             "sortformer: tensor \"diar.fc1.weight\" shape mismatch: expected ne[1]=16, got 17"),
    replaced("fc1_bias", "diar.fc1.bias", GGML_TYPE_F32, {17},
             "sortformer: tensor \"diar.fc1.bias\" shape mismatch: expected ne[0]=16, got 17"),
    replaced("projection_width", "diar.encoder_proj.weight", GGML_TYPE_F32, {32, 16},
             "sortformer: tensor \"diar.encoder_proj.weight\" shape mismatch: expected ne[0]=16, got 32"),
    replaced("tf_block1_ff_out_bias", "tf.blocks.1.ff.out.bias", GGML_TYPE_F32, {},
             "sortformer: missing tensor \"tf.blocks.1.ff.out.bias\""),
    replaced("tf_ff_in", "tf.blocks.0.ff.in.weight", GGML_TYPE_F32, {32, 16},
             "sortformer: tensor \"tf.blocks.0.ff.in.weight\" shape mismatch: expected ne[0]=16, got 32"),
    replaced("tf_norm_f16", "tf.blocks.0.norm_2.weight", GGML_TYPE_F16, {16},
             "sortformer: tensor \"tf.blocks.0.norm_2.weight\" type mismatch"),
    replaced("single_head_speakers", "diar.single_spk_head.weight", GGML_TYPE_F32, {16, 3},
             "sortformer: tensor \"diar.single_spk_head.weight\" shape mismatch: expected ne[1]=4, got 3"),
    replaced("speaker_head_width", "diar.spk_head.weight", GGML_TYPE_F32, {16, 4},
             "sortformer: tensor \"diar.spk_head.weight\" shape mismatch: expected ne[0]=32, got 16"),
    replaced("speaker_head_bias", "diar.spk_head.bias", GGML_TYPE_F32, {},
             "sortformer: missing tensor \"diar.spk_head.bias\""),
};
INSTANTIATE_TEST_SUITE_P(Tensors, LoadRefusal, ::testing::ValuesIn(kTensorRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SortformerLoad, FoldsEveryBlocksBatchNorm) {
  const SortformerFixtureSpec spec;
  const LoadedSortformer m(spec);
  ASSERT_EQ(m.status(), ZELCOR_OK);
  const auto& blocks = m.model().net.encoder_weights.enc_blocks;
  for (size_t b = 0; b < blocks.size(); ++b) {
    const std::string p = "enc.blocks." + std::to_string(b) + ".conv.bn.";
    const auto gamma = fixture::fixture_tensor_values(spec, p + "weight");
    const auto beta = fixture::fixture_tensor_values(spec, p + "bias");
    const auto mean = fixture::fixture_tensor_values(spec, p + "running_mean");
    const auto var = fixture::fixture_tensor_values(spec, p + "running_var");
    ASSERT_NE(blocks[b].layer.bn_scale, nullptr);
    const std::vector<float> scale = read(blocks[b].layer.bn_scale), shift = read(blocks[b].layer.bn_shift);
    ASSERT_EQ(scale.size(), 16u);
    for (size_t c = 0; c < scale.size(); ++c) {
      const double s = gamma[c] / std::sqrt(static_cast<double>(var[c]) + 1e-5);
      EXPECT_NEAR(scale[c], s, 1e-6 * std::fabs(s)) << b << " " << c;
      EXPECT_NEAR(shift[c], beta[c] - mean[c] * s, 1e-6) << b << " " << c;
    }
  }
}

TEST(SortformerLoad, AnIdentityBatchNormFoldsToScaleOneShiftZero) {
  SortformerFixtureSpec spec;
  const std::string p = "enc.blocks.0.conv.bn.";
  for (const char* n : {"weight", "bias", "running_mean", "running_var"}) spec.omit.insert(p + n);
  testkit::GgufFixture f = fixture::make_sortformer_fixture(spec);
  f.add_tensor(p + "weight", GGML_TYPE_F32, {16}, std::vector<float>(16, 1.0f));
  f.add_tensor(p + "bias", GGML_TYPE_F32, {16}, std::vector<float>(16, 0.0f));
  f.add_tensor(p + "running_mean", GGML_TYPE_F32, {16}, std::vector<float>(16, 0.0f));
  f.add_tensor(p + "running_var", GGML_TYPE_F32, {16}, std::vector<float>(16, 1.0f - 1e-5f));
  testkit::LoadedModel m(f);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const auto& layer = static_cast<const SortformerModel*>(m.model)->net.encoder_weights.enc_blocks[0].layer;
  for (float s : read(layer.bn_scale)) EXPECT_NEAR(s, 1.0f, 1e-6f);
  for (float s : read(layer.bn_shift)) EXPECT_EQ(s, 0.0f);
}

TEST(SortformerSession, RefusesAnotherArchitecturesModel) {
  zelcor_model other;
  zelcor_session_params params;
  zelcor_session_params_init(&params);
  zelcor_session* session = nullptr;
  EXPECT_EQ(init_sortformer_session(&other, &params, &session), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(session, nullptr);
}

}  // namespace
}  // namespace zelcor::sortformer::test
