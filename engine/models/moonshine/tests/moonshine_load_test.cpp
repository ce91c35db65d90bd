// Loading of "moonshine" files: the keys with their defaults and types, every validation refusal,
// the tensor table and the session's flags.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "models/moonshine/moonshine_arch.h"
#include "models/moonshine/moonshine_model.h"
#include "moonshine_fixture.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::moonshine::test {
namespace {

using fixture::MoonshineFixtureSpec;
using testkit::GgufFixture;
using testkit::LoadedModel;
using testkit::LogCapture;

const MoonshineModel& moonshine(const LoadedModel& m) { return *static_cast<const MoonshineModel*>(m.model); }

TEST(MoonshineLoad, OptionalKeysTakeTheirDefaults) {
  MoonshineFixtureSpec spec;
  spec.omit = {"stt.moonshine.partial_rotary_factor", "stt.moonshine.rope_theta",
               "stt.moonshine.pad_head_dim_to_multiple_of", "stt.moonshine.conv_stem.groupnorm_num_groups",
               "stt.moonshine.conv_stem.groupnorm_eps"};
  LoadedModel m(fixture::make_moonshine_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const MoonshineHParams& hp = moonshine(m).hp;
  EXPECT_EQ(hp.enc_n_kv_heads, 2);  // the head counts
  EXPECT_EQ(hp.dec_n_kv_heads, 2);
  EXPECT_TRUE(hp.tie_word_embeddings);
  EXPECT_FALSE(hp.attention_bias);
  EXPECT_FLOAT_EQ(hp.partial_rotary_factor, 0.9f);
  EXPECT_FLOAT_EQ(hp.rope_theta, 10000.0f);
  EXPECT_EQ(hp.pad_head_dim_to_multiple_of, 0);
  EXPECT_EQ(hp.groupnorm_num_groups, 1);
  EXPECT_FLOAT_EQ(hp.groupnorm_eps, 1e-5f);
  EXPECT_EQ(hp.stem_kernel_sizes, (std::vector<int32_t>{4, 3, 2}));
  EXPECT_EQ(hp.stem_strides, (std::vector<int32_t>{2, 1, 2}));
}

TEST(MoonshineLoad, DerivesVariantCapabilitiesAndAudioLimit) {
  MoonshineFixtureSpec spec;
  spec.max_position_embeddings = 448;
  LoadedModel m(fixture::make_moonshine_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const MoonshineModel& model = moonshine(m);
  EXPECT_EQ(model.variant, "moonshine");
  EXPECT_EQ(model.caps.max_audio_ms, 112000);
  EXPECT_EQ(model.caps.native_sample_rate, 16000);
  EXPECT_EQ(model.caps.supports_translate, 0);
  EXPECT_EQ(model.caps.max_timestamp_kind, ZELCOR_TIMESTAMPS_NONE);
  EXPECT_EQ(model.feature_bits, uint64_t{1} << 3);
  EXPECT_EQ(model.language_list.size(), 0u);
  EXPECT_EQ(model.tokenizer(), &model.vocab);
  ASSERT_NE(model.decoder, nullptr);

  spec.variant = "moonshine-tiny";
  LoadedModel named(fixture::make_moonshine_fixture(spec));
  ASSERT_EQ(named.load_status, ZELCOR_OK);
  EXPECT_EQ(moonshine(named).variant, "moonshine-tiny");
}

TEST(MoonshineLoad, AcceptsSignedStemArraysAndAWholeRotation) {
  MoonshineFixtureSpec spec;
  spec.partial_rotary_factor = 1.0f;
  spec.omit = {"stt.moonshine.conv_stem.strides"};
  GgufFixture f = fixture::make_moonshine_fixture(spec);
  f.set_i32_array("stt.moonshine.conv_stem.strides", {2, 1, 2});
  LoadedModel m(f);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_EQ(moonshine(m).hp.stem_strides, (std::vector<int32_t>{2, 1, 2}));
}

TEST(MoonshineLoad, QuantisedAndHalfWeightsLoad) {
  for (ggml_type type : {GGML_TYPE_F16, GGML_TYPE_Q8_0}) {
    SCOPED_TRACE(ggml_type_name(type));
    MoonshineFixtureSpec spec;
    spec.matrix_type = type;
    spec.conv_type = GGML_TYPE_F16;
    LoadedModel m(fixture::make_moonshine_fixture(spec));
    ASSERT_EQ(m.load_status, ZELCOR_OK);
    EXPECT_EQ(moonshine(m).weights.decoder.token_embd->type, type);
    EXPECT_EQ(moonshine(m).weights.conv0_w->type, GGML_TYPE_F16);
  }
}

struct Refusal {
  const char* name;
  std::function<void(MoonshineFixtureSpec&)> edit;
  std::string message;
  std::function<void(GgufFixture&)> after = nullptr;  // entries written instead of the omitted ones
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// A refusal whose file writes `key` through `write` instead of the recipe's entry.
Refusal replaced(const char* name, const std::string& key, std::function<void(GgufFixture&)> write,
                 const char* message) {
  return {name, [key](MoonshineFixtureSpec& s) { s.omit.insert(key); }, message, std::move(write)};
}

Refusal u32_key(const char* name, const std::string& key, uint32_t value, const char* message) {
  return replaced(
      name, key, [key, value](GgufFixture& f) { f.set_u32(key, value); }, message);
}

class LoadRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(LoadRefusal, FailsWithStatus4AndTheMessage) {
  const Refusal& r = GetParam();
  MoonshineFixtureSpec spec;
  r.edit(spec);
  GgufFixture f = fixture::make_moonshine_fixture(spec);
  if (r.after) r.after(f);
  LogCapture log;
  LoadedModel m(f);
  EXPECT_EQ(m.load_status, ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(m.model, nullptr);
  EXPECT_TRUE(log.contains(r.message)) << "expected: " << r.message;
}

const std::string kKey = "stt.moonshine.";

const Refusal kKeyRefusals[] = {
    {"required_missing", [](auto& s) { s.omit.insert("stt.moonshine.encoder.n_layers"); },
     "moonshine: required KV \"stt.moonshine.encoder.n_layers\" missing or wrong type"},
    replaced(
        "required_wrong_type", kKey + "decoder.vocab_size",
        [](auto& f) { f.set_i32(kKey + "decoder.vocab_size", 32); },
        "moonshine: required KV \"stt.moonshine.decoder.vocab_size\" missing or wrong type"),
    replaced(
        "kv_heads_float", kKey + "encoder.n_kv_heads",
        [](auto& f) { f.set_f32(kKey + "encoder.n_kv_heads", 2.0f); },
        "moonshine: KV stt.moonshine.encoder.n_kv_heads has wrong type"),
    replaced(
        "rotary_factor_integer", kKey + "partial_rotary_factor",
        [](auto& f) { f.set_u32(kKey + "partial_rotary_factor", 1); },
        "moonshine: KV stt.moonshine.partial_rotary_factor has wrong type"),
    replaced(
        "tied_flag_integer", kKey + "decoder.tie_word_embeddings",
        [](auto& f) { f.set_u32(kKey + "decoder.tie_word_embeddings", 1); },
        "moonshine: optional KV \"stt.moonshine.decoder.tie_word_embeddings\" has wrong type"),
    replaced(
        "capability_string", "stt.capability.timestamps",
        [](auto& f) { f.set_str("stt.capability.timestamps", "no"); },
        "optional KV \"stt.capability.timestamps\" has wrong type"),
    {"array_missing", [](auto& s) { s.omit.insert("stt.moonshine.conv_stem.channels"); },
     "moonshine: missing required KV stt.moonshine.conv_stem.channels"},
    u32_key("array_scalar", kKey + "conv_stem.kernel_sizes", 4,
            "moonshine: KV stt.moonshine.conv_stem.kernel_sizes is not an array"),
    replaced(
        "array_of_floats", kKey + "conv_stem.strides",
        [](auto& f) {
          f.set_f32_array(kKey + "conv_stem.strides", {2, 1, 2});
        },
        "moonshine: KV stt.moonshine.conv_stem.strides array element type is not u32/i32 (got 6)"),
};

INSTANTIATE_TEST_SUITE_P(Keys, LoadRefusal, ::testing::ValuesIn(kKeyRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

const Refusal kValidationRefusals[] = {
    {"encoder_zero_ffn", [](auto& s) { s.omit.insert("stt.moonshine.encoder.ffn_dim"); },
     "moonshine: encoder hparams must be positive", [](auto& f) { f.set_u32(kKey + "encoder.ffn_dim", 0); }},
    {"encoder_heads", [](auto& s) { s.enc_n_heads = 3; },
     "moonshine: enc d_model (32) not divisible by n_heads (3)"},
    u32_key("decoder_zero_positions", kKey + "decoder.max_position_embeddings", 0,
            "moonshine: decoder hparams must be positive"),
    u32_key("decoder_layers_above_int32", kKey + "decoder.n_layers", 0x80000000u,
            "moonshine: decoder hparams must be positive"),
    {"decoder_heads", [](auto& s) { s.dec_n_heads = 5; },
     "moonshine: dec d_model (32) not divisible by n_heads (5)"},
    u32_key("widths_differ", kKey + "decoder.d_model", 16,
            "moonshine: encoder d_model (32) != decoder d_model (16); cross-attn would mismatch"),
    replaced(
        "encoder_activation", kKey + "encoder.activation",
        [](auto& f) { f.set_str(kKey + "encoder.activation", "relu"); },
        "moonshine: only \"gelu\" encoder activation is supported (got \"relu\")"),
    replaced(
        "decoder_activation", kKey + "decoder.activation",
        [](auto& f) { f.set_str(kKey + "decoder.activation", "gelu"); },
        "moonshine: only \"silu\" decoder activation is supported (got \"gelu\")"),
    {"untied_head", [](auto&) {},
     "moonshine: stt.moonshine.decoder.tie_word_embeddings=false is not supported (no separate lm_head "
     "tensor)",
     [](auto& f) { f.set_bool(kKey + "decoder.tie_word_embeddings", false); }},
    {"attention_bias", [](auto&) {},
     "moonshine: stt.moonshine.attention_bias=true is not supported (catalog has no attn bias slots)",
     [](auto& f) { f.set_bool(kKey + "attention_bias", true); }},
    {"rotary_factor_zero", [](auto& s) { s.partial_rotary_factor = 0.0f; },
     "moonshine: invalid partial_rotary_factor=0 (expected (0, 1])"},
    {"rotary_factor_above_one", [](auto& s) { s.partial_rotary_factor = 1.5f; },
     "moonshine: invalid partial_rotary_factor=1.5 (expected (0, 1])"},
    replaced(
        "frontend_type", "stt.frontend.type", [](auto& f) { f.set_str("stt.frontend.type", "mel"); },
        "moonshine: unsupported frontend type \"mel\" (only \"raw\")"),
    u32_key("sample_rate", "stt.frontend.sample_rate", 8000,
            "moonshine: unsupported sample_rate=8000 (only 16000 Hz)"),
    {"stem_two_kernels",
     [](auto& s) {
       s.kernel_sizes = {4, 3};
     },
     "moonshine: conv stem expected 3 entries each (channels=3, kernel_sizes=2, strides=3)"},
    replaced(
        "stem_channels_disagree", kKey + "conv_stem.channels",
        [](auto& f) {
          f.set_u32_array(kKey + "conv_stem.channels", {32, 48, 16});
        },
        "moonshine: conv stem channels [32, 48, 16] disagree with enc_d_model=32"),
    u32_key("groupnorm_groups", kKey + "conv_stem.groupnorm_num_groups", 2,
            "moonshine: only num_groups=1 GroupNorm is supported (got 2)"),
    u32_key("unset_token_id", kKey + "pad_token_id", 4294967295u, "moonshine: special token IDs must be set"),
    // Sizes the output-length rule divides by, and ids the embedding is indexed with.
    {"zero_stride",
     [](auto& s) {
       s.strides = {2, 0, 2};
     },
     "moonshine: conv stem kernel sizes [4, 3, 2], strides [2, 0, 2] and channels[1]=48 must be positive"},
    replaced(
        "negative_kernel", kKey + "conv_stem.kernel_sizes",
        [](auto& f) {
          f.set_i32_array(kKey + "conv_stem.kernel_sizes", {4, -1, 2});
        },
        "moonshine: conv stem kernel sizes [4, -1, 2], strides [2, 1, 2] and channels[1]=48 must be "
        "positive"),
    u32_key("start_outside_vocabulary", kKey + "decoder_start_token_id", 32,
            "moonshine: decoder_start_token_id (32) is outside the vocabulary (32 ids)"),
    u32_key("eos_outside_vocabulary", kKey + "eos_token_id", 40,
            "moonshine: eos_token_id (40) is outside the vocabulary (32 ids)"),
};

INSTANTIATE_TEST_SUITE_P(Validation, LoadRefusal, ::testing::ValuesIn(kValidationRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

const Refusal kTensorRefusals[] = {
    {"missing_tensor", [](auto& s) { s.omit.insert("dec.blocks.1.cross_attn.v.weight"); },
     "moonshine: missing tensor \"dec.blocks.1.cross_attn.v.weight\""},
    // Fewer key/value heads would need narrow projections, which the table does not take.
    {"narrow_key_value_heads", [](auto& s) { s.omit.insert("dec.blocks.0.self_attn.k.weight"); },
     "moonshine: tensor \"dec.blocks.0.self_attn.k.weight\" shape mismatch: expected ne[1]=32, got 16",
     [](auto& f) {
       f.set_u32(kKey + "decoder.n_kv_heads", 1);
       f.add_seeded_tensor("dec.blocks.0.self_attn.k.weight", GGML_TYPE_F32, {32, 16}, 5);
     }},
    {"stem_kernel_shape", [](auto& s) { s.omit.insert("enc.conv.1.weight"); },
     "moonshine: tensor \"enc.conv.1.weight\" shape mismatch: expected ne[0]=3, got 5",
     [](auto& f) {
       f.add_seeded_tensor("enc.conv.1.weight", GGML_TYPE_F32, {5, 32, 48}, 5);
     }},
    {"norm_type", [](auto& s) { s.omit.insert("enc.final_norm.weight"); },
     "moonshine: tensor \"enc.final_norm.weight\" type mismatch",
     [](auto& f) { f.add_seeded_tensor("enc.final_norm.weight", GGML_TYPE_F16, {32}, 5); }},
};

INSTANTIATE_TEST_SUITE_P(Tensors, LoadRefusal, ::testing::ValuesIn(kTensorRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MoonshineSession, FlagsFollowTheEnvironmentAndOtherModelsAreRefused) {
  LoadedModel m(fixture::make_moonshine_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const auto& session = *static_cast<const MoonshineSession*>(m.session);
  EXPECT_TRUE(session.encoder_flash);
  EXPECT_TRUE(session.decoder_flash);
  EXPECT_FALSE(session.cache.allocated());

  zelcor_session_params params{};
  params.struct_size = sizeof(params);
  zelcor_model other;
  zelcor_session* out = nullptr;
  EXPECT_EQ(moonshine_ops().init_session(&other, &params, &out), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace zelcor::moonshine::test
