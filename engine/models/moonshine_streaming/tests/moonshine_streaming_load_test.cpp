// Loading of "moonshine_streaming" files: every key with its presence and type, the defaults, each
// validation refusal, the tensor table with its optional adapter projection, capabilities and the
// session.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <ggml.h>

#include "models/moonshine_streaming/moonshine_streaming_arch.h"
#include "models/moonshine_streaming/moonshine_streaming_model.h"
#include "moonshine_streaming_fixture.h"
#include "streaming_test_model.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::moonshine_streaming::test {
namespace {

using fixture::MoonshineStreamingFixtureSpec;
using testkit::GgufFixture;
using testkit::LogCapture;

const std::string kKey = "stt.moonshine_streaming.";

enum class KeyKind { Required, RequiredArray, OptionalNumber, OptionalBool, CapabilityFlag };

struct KeyRow {
  std::string key;
  KeyKind kind;
};

void PrintTo(const KeyRow& r, std::ostream* os) { *os << r.key; }

// Every key the architecture reads.
const KeyRow kKeys[] = {
    {kKey + "encoder.n_layers", KeyKind::Required},
    {kKey + "encoder.d_model", KeyKind::Required},
    {kKey + "encoder.n_heads", KeyKind::Required},
    {kKey + "encoder.n_kv_heads", KeyKind::OptionalNumber},
    {kKey + "encoder.head_dim", KeyKind::Required},
    {kKey + "encoder.ffn_dim", KeyKind::Required},
    {kKey + "encoder.activation", KeyKind::Required},
    {kKey + "encoder.frame_ms", KeyKind::Required},
    {kKey + "encoder.frame_len", KeyKind::Required},
    {kKey + "encoder.sliding_windows", KeyKind::RequiredArray},
    {kKey + "decoder.n_layers", KeyKind::Required},
    {kKey + "decoder.d_model", KeyKind::Required},
    {kKey + "decoder.n_heads", KeyKind::Required},
    {kKey + "decoder.n_kv_heads", KeyKind::OptionalNumber},
    {kKey + "decoder.head_dim", KeyKind::Required},
    {kKey + "decoder.ffn_dim", KeyKind::Required},
    {kKey + "decoder.activation", KeyKind::Required},
    {kKey + "decoder.vocab_size", KeyKind::Required},
    {kKey + "decoder.max_position_embeddings", KeyKind::Required},
    {kKey + "decoder.tie_word_embeddings", KeyKind::OptionalBool},
    {kKey + "bos_token_id", KeyKind::Required},
    {kKey + "eos_token_id", KeyKind::Required},
    {kKey + "pad_token_id", KeyKind::Required},
    {kKey + "decoder_start_token_id", KeyKind::Required},
    {kKey + "partial_rotary_factor", KeyKind::OptionalNumber},
    {kKey + "rope_theta", KeyKind::OptionalNumber},
    {kKey + "attention_bias", KeyKind::OptionalBool},
    {kKey + "pad_head_dim_to_multiple_of", KeyKind::OptionalNumber},
    {kKey + "cmvn_eps", KeyKind::OptionalNumber},
    {kKey + "encoder_hidden_size", KeyKind::OptionalNumber},
    {kKey + "adapter_has_proj", KeyKind::OptionalBool},
    {"stt.frontend.type", KeyKind::Required},
    {"stt.frontend.sample_rate", KeyKind::Required},
    {"stt.capability.lang_detect", KeyKind::CapabilityFlag},
    {"stt.capability.translate", KeyKind::CapabilityFlag},
    {"stt.capability.timestamps", KeyKind::OptionalBool},
    {"stt.capability.streaming", KeyKind::CapabilityFlag},
};

TEST(MoonshineStreamingKeys, TheTableHoldsEveryKeyOnce) {
  std::set<std::string> keys;
  for (const KeyRow& r : kKeys) keys.insert(r.key);
  EXPECT_EQ(keys.size(), 37u);
  EXPECT_EQ(std::size(kKeys), 37u);
}

class StreamingKeyTable : public ::testing::TestWithParam<KeyRow> {};

TEST_P(StreamingKeyTable, AbsentAndMistypedKeys) {
  const KeyRow& r = GetParam();
  const std::string quoted = "\"" + r.key + "\"";
  {
    MoonshineStreamingFixtureSpec spec;
    spec.omit = {r.key};
    LogCapture log;
    StreamingModel m(spec);
    const bool required = r.kind == KeyKind::Required || r.kind == KeyKind::RequiredArray;
    EXPECT_EQ(m.load_status(), required ? ZELCOR_ERR_GGUF_LOAD : ZELCOR_OK) << "absent";
    if (r.kind == KeyKind::Required) {
      EXPECT_TRUE(log.contains("moonshine_streaming: required KV " + quoted + " missing or wrong type"));
    }
    if (r.kind == KeyKind::RequiredArray) {
      EXPECT_TRUE(log.contains("moonshine_streaming: missing required KV " + r.key));
    }
  }
  MoonshineStreamingFixtureSpec spec;
  spec.retyped = {r.key};
  LogCapture log;
  StreamingModel m(spec);
  EXPECT_EQ(m.load_status(), ZELCOR_ERR_GGUF_LOAD) << "mistyped";
  std::string message;
  switch (r.kind) {
    case KeyKind::Required:
      message = "moonshine_streaming: required KV " + quoted + " missing or wrong type";
      break;
    case KeyKind::RequiredArray:
      message = "moonshine_streaming: KV " + r.key + " is not an array";
      break;
    case KeyKind::OptionalNumber:
      message = "moonshine_streaming: KV " + r.key + " has wrong type";
      break;
    case KeyKind::OptionalBool:
      message = "moonshine_streaming: optional KV " + quoted + " has wrong type";
      break;
    case KeyKind::CapabilityFlag:
      return;  // refused by the core's capability reader, which logs nothing
  }
  EXPECT_TRUE(log.contains(message)) << "expected: " << message;
}

INSTANTIATE_TEST_SUITE_P(Keys, StreamingKeyTable, ::testing::ValuesIn(kKeys), [](const auto& info) {
  std::string name = info.param.key;
  for (char& c : name)
    if (c == '.') c = '_';
  return name;
});

TEST(MoonshineStreamingLoad, OptionalKeysTakeTheirDefaults) {
  MoonshineStreamingFixtureSpec spec;
  for (const KeyRow& r : kKeys)
    if (r.kind == KeyKind::OptionalNumber || r.kind == KeyKind::OptionalBool ||
        r.kind == KeyKind::CapabilityFlag)
      spec.omit.insert(r.key);
  StreamingModel m(spec);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const MoonshineStreamingHParams& hp = m.model().hp;
  EXPECT_EQ(hp.enc_n_kv_heads, 2);
  EXPECT_EQ(hp.dec_n_kv_heads, 2);
  EXPECT_FALSE(hp.tie_word_embeddings);
  EXPECT_FLOAT_EQ(hp.partial_rotary_factor, 0.8f);
  EXPECT_FLOAT_EQ(hp.rope_theta, 10000.0f);
  EXPECT_FALSE(hp.attention_bias);
  EXPECT_EQ(hp.pad_head_dim_to_multiple_of, 0);
  EXPECT_FLOAT_EQ(hp.cmvn_eps, 1e-6f);
  EXPECT_EQ(hp.encoder_hidden_size, 16);
  EXPECT_FALSE(hp.adapter_has_proj);
  EXPECT_TRUE(hp.streaming);
  EXPECT_TRUE(m.model().caps.supports_streaming);
  EXPECT_EQ(hp.sliding_windows, (std::vector<int32_t>{3, 2, 3, 2}));
}

TEST(MoonshineStreamingLoad, SignedWindowArraysLoad) {
  MoonshineStreamingFixtureSpec spec;
  spec.omit = {kKey + "encoder.sliding_windows"};
  GgufFixture f = fixture::make_moonshine_streaming_fixture(spec);
  f.set_i32_array(kKey + "encoder.sliding_windows", {4, 1, 2, 3});
  StreamingModel m(f);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  EXPECT_EQ(m.model().hp.sliding_windows, (std::vector<int32_t>{4, 1, 2, 3}));
}

TEST(MoonshineStreamingLoad, CapabilitiesVariantAndDecoder) {
  MoonshineStreamingFixtureSpec spec;
  StreamingModel m(spec);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const MoonshineStreamingModel& model = m.model();
  EXPECT_EQ(model.variant, "moonshine-streaming");
  EXPECT_EQ(model.caps.native_sample_rate, 16000);
  EXPECT_FALSE(model.caps.supports_translate);
  EXPECT_TRUE(model.caps.supports_streaming);
  EXPECT_EQ(model.caps.max_timestamp_kind, ZELCOR_TIMESTAMPS_NONE);
  EXPECT_EQ(model.feature_bits, uint64_t{1} << 3);
  EXPECT_EQ(model.language_list.size(), 0u);
  EXPECT_EQ(model.caps.max_audio_ms, 640);  // 32 positions of 320 samples
  EXPECT_EQ(model.tokenizer(), &model.vocab);
  ASSERT_NE(model.decoder, nullptr);
  ASSERT_NE(model.weights.decoder.output, nullptr);
  EXPECT_STREQ(ggml_get_name(model.weights.decoder.output), "dec.lm_head.weight");
  EXPECT_EQ(model.weights.adapter_proj, nullptr);

  spec.variant = "moonshine-streaming-tiny";
  spec.omit = {"stt.capability.streaming"};
  GgufFixture f = fixture::make_moonshine_streaming_fixture(spec);
  f.set_bool("stt.capability.streaming", false);
  StreamingModel named(f);
  ASSERT_EQ(named.load_status(), ZELCOR_OK);
  EXPECT_EQ(named.model().variant, "moonshine-streaming-tiny");
  EXPECT_FALSE(named.model().caps.supports_streaming);
}

TEST(MoonshineStreamingLoad, AudioLimitIsWhatThePositionTableCovers) {
  const struct {
    int32_t positions, frame_len;
    int64_t ms;
  } cases[] = {{4096, 80, 81920}, {32, 80, 640}, {1, 80, 20}, {100, 64, 1600}, {0, 80, 0}};
  for (const auto& c : cases) {
    MoonshineStreamingHParams hp;
    hp.max_position_embeddings = c.positions;
    hp.frame_len = c.frame_len;
    EXPECT_EQ(max_audio_ms(hp), c.ms) << c.positions << " x " << c.frame_len;
  }
}

TEST(MoonshineStreamingLoad, HalfAndQuantisedWeightsLoad) {
  for (ggml_type type : {GGML_TYPE_F16, GGML_TYPE_Q8_0}) {
    SCOPED_TRACE(ggml_type_name(type));
    MoonshineStreamingFixtureSpec spec;
    spec.enc_d_model = spec.dec_d_model = spec.enc_ffn_dim = spec.dec_ffn_dim = 32;
    spec.enc_head_dim = spec.dec_head_dim = 16;
    spec.matrix_type = type;
    spec.conv_type = GGML_TYPE_F16;
    StreamingModel m(spec);
    ASSERT_EQ(m.load_status(), ZELCOR_OK);
    EXPECT_EQ(m.model().weights.enc_blocks[0].q->type, type);
    EXPECT_EQ(m.model().weights.pos_emb->type, type);
    EXPECT_EQ(m.model().weights.decoder.output->type, type);
    EXPECT_EQ(m.model().weights.conv1_w->type, GGML_TYPE_F16);
  }
}

TEST(MoonshineStreamingLoad, AdapterProjectionIsBoundOnlyWhenAnnounced) {
  MoonshineStreamingFixtureSpec spec;
  spec.adapter_has_proj = true;
  spec.dec_n_heads = 3;
  spec.dec_d_model = 24;
  {
    StreamingModel m(spec);
    ASSERT_EQ(m.load_status(), ZELCOR_OK);
    ASSERT_NE(m.model().weights.adapter_proj, nullptr);
    EXPECT_EQ(m.model().weights.adapter_proj->ne[0], 16);
    EXPECT_EQ(m.model().weights.adapter_proj->ne[1], 24);
  }
  {
    // The tensor is in the file but the flag is absent: it is not looked for.
    MoonshineStreamingFixtureSpec unflagged = spec;
    unflagged.omit = {kKey + "adapter_has_proj"};
    StreamingModel m(unflagged);
    ASSERT_EQ(m.load_status(), ZELCOR_OK);
    EXPECT_EQ(m.model().weights.adapter_proj, nullptr);
  }
  spec.omit = {"adapter.proj.weight"};
  LogCapture log;
  StreamingModel missing(spec);
  EXPECT_EQ(missing.load_status(), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("moonshine_streaming: missing tensor \"adapter.proj.weight\""));
}

// A narrower attention than the encoder width maps E -> A and back.
TEST(MoonshineStreamingLoad, AttentionNarrowerThanTheEncoderWidth) {
  MoonshineStreamingFixtureSpec spec;
  spec.enc_head_dim = 4;
  StreamingModel m(spec);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const MoonshineStreamingEncoderBlock& b = m.model().weights.enc_blocks[1];
  EXPECT_EQ(b.q->ne[0], 16);
  EXPECT_EQ(b.q->ne[1], 8);
  EXPECT_EQ(b.out->ne[0], 8);
  EXPECT_EQ(b.out->ne[1], 16);
}

// A valid set of hyperparameters, as the default fixture has them.
MoonshineStreamingHParams valid_hparams() {
  StreamingModel m(MoonshineStreamingFixtureSpec{});
  EXPECT_EQ(m.load_status(), ZELCOR_OK);
  return m.load_status() == ZELCOR_OK ? m.model().hp : MoonshineStreamingHParams{};
}

struct Check {
  const char* name;
  std::function<void(MoonshineStreamingHParams&)> edit;
  const char* message;  // null: accepted
};

void PrintTo(const Check& c, std::ostream* os) { *os << c.name; }

class StreamingValidation : public ::testing::TestWithParam<Check> {};

TEST_P(StreamingValidation, RefusesWithTheMessageOrAccepts) {
  const Check& c = GetParam();
  MoonshineStreamingHParams hp = valid_hparams();
  c.edit(hp);
  LogCapture log;
  const int status = validate_hparams(hp);
  if (c.message == nullptr) {
    EXPECT_EQ(status, ZELCOR_OK);
    return;
  }
  EXPECT_EQ(status, ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains(c.message)) << "expected: " << c.message;
}

const Check kChecks[] = {
    {"valid", [](auto&) {}, nullptr},
    {"encoder_zero_ffn", [](auto& hp) { hp.enc_ffn_dim = 0; },
     "moonshine_streaming: encoder hparams must be positive"},
    {"encoder_zero_head_dim", [](auto& hp) { hp.enc_head_dim = 0; },
     "moonshine_streaming: encoder hparams must be positive"},
    {"attention_as_wide_as_encoder",
     [](auto& hp) {
       hp.enc_d_model = hp.encoder_hidden_size = 320;
       hp.enc_n_heads = 8;
       hp.enc_head_dim = 40;
     },
     nullptr},
    {"attention_wider_than_encoder",
     [](auto& hp) {
       hp.enc_d_model = hp.encoder_hidden_size = 320;
       hp.enc_n_heads = 8;
       hp.enc_head_dim = 48;
     },
     "moonshine_streaming: encoder d_model (320) < n_heads (8) * head_dim (48)"},
    {"decoder_zero_positions", [](auto& hp) { hp.max_position_embeddings = 0; },
     "moonshine_streaming: decoder hparams must be positive"},
    {"decoder_layers_above_int32", [](auto& hp) { hp.dec_n_layers = static_cast<int32_t>(0x80000000u); },
     "moonshine_streaming: decoder hparams must be positive"},
    {"decoder_width", [](auto& hp) { hp.dec_n_heads = 3; },
     "moonshine_streaming: decoder d_model (16) != n_heads (3) * head_dim (8)"},
    {"encoder_activation", [](auto& hp) { hp.enc_activation = "relu"; },
     "moonshine_streaming: only \"gelu\" encoder activation supported (got \"relu\")"},
    {"decoder_activation", [](auto& hp) { hp.dec_activation = "gelu"; },
     "moonshine_streaming: only \"silu\" decoder activation supported (got \"gelu\")"},
    {"tied_head", [](auto& hp) { hp.tie_word_embeddings = true; },
     "moonshine_streaming: tie_word_embeddings=true is not supported (reference always carries a separate "
     "proj_out.weight)"},
    {"attention_bias", [](auto& hp) { hp.attention_bias = true; },
     "moonshine_streaming: attention_bias=true is not supported"},
    {"whole_rotation", [](auto& hp) { hp.partial_rotary_factor = 1.0f; }, nullptr},
    {"rotary_factor_zero", [](auto& hp) { hp.partial_rotary_factor = 0.0f; },
     "moonshine_streaming: invalid partial_rotary_factor=0 (expected (0, 1])"},
    {"rotary_factor_above_one", [](auto& hp) { hp.partial_rotary_factor = 1.5f; },
     "moonshine_streaming: invalid partial_rotary_factor=1.5 (expected (0, 1])"},
    {"frontend_type", [](auto& hp) { hp.frontend_type = "mel"; },
     "moonshine_streaming: unsupported frontend type \"mel\" (only \"raw\")"},
    {"sample_rate", [](auto& hp) { hp.sample_rate = 8000; },
     "moonshine_streaming: unsupported sample_rate=8000 (only 16000 Hz)"},
    {"frame_len_zero", [](auto& hp) { hp.frame_len = 0; },
     "moonshine_streaming: invalid encoder frame_len=0"},
    {"windows_for_eight_layers",
     [](auto& hp) {
       hp.enc_n_layers = 8;
       hp.sliding_windows.assign(15, 2);
     },
     "moonshine_streaming: encoder.sliding_windows length 15 != 2 * n_layers (8)"},
    {"window_zero", [](auto& hp) { hp.sliding_windows[1] = 0; },
     "moonshine_streaming: encoder.sliding_windows[1]=0 outside 1..32"},
    {"window_negative", [](auto& hp) { hp.sliding_windows[2] = -3; },
     "moonshine_streaming: encoder.sliding_windows[2]=-3 outside 1..32"},
    {"window_beyond_the_table", [](auto& hp) { hp.sliding_windows[3] = 33; },
     "moonshine_streaming: encoder.sliding_windows[3]=33 outside 1..32"},
    {"windows_at_their_bounds",
     [](auto& hp) {
       hp.sliding_windows = {1, 32, 32, 1};
     },
     nullptr},
    {"hidden_size_disagrees", [](auto& hp) { hp.encoder_hidden_size = 24; },
     "moonshine_streaming: encoder_hidden_size (24) disagrees with encoder.d_model (16)"},
    {"unset_token_id", [](auto& hp) { hp.pad_token_id = -1; },
     "moonshine_streaming: special token IDs must be set"},
    {"start_outside_vocabulary", [](auto& hp) { hp.decoder_start_token_id = 32; },
     "moonshine_streaming: decoder_start_token_id (32) is outside the vocabulary (32 ids)"},
    {"eos_outside_vocabulary", [](auto& hp) { hp.eos_token_id = 40; },
     "moonshine_streaming: eos_token_id (40) is outside the vocabulary (32 ids)"},
};

INSTANTIATE_TEST_SUITE_P(Checks, StreamingValidation, ::testing::ValuesIn(kChecks),
                         [](const auto& info) { return std::string(info.param.name); });

struct FileRefusal {
  const char* name;
  std::function<void(MoonshineStreamingFixtureSpec&)> edit;
  std::function<void(GgufFixture&)> after;  // entries written instead of omitted ones
  std::string message;
};

void PrintTo(const FileRefusal& r, std::ostream* os) { *os << r.name; }

class StreamingFileRefusals : public ::testing::TestWithParam<FileRefusal> {};

TEST_P(StreamingFileRefusals, FailWithStatus4AndTheMessage) {
  const FileRefusal& r = GetParam();
  MoonshineStreamingFixtureSpec spec;
  r.edit(spec);
  GgufFixture f = fixture::make_moonshine_streaming_fixture(spec);
  r.after(f);
  LogCapture log;
  StreamingModel m(f);
  EXPECT_EQ(m.load_status(), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains(r.message)) << "expected: " << r.message;
}

const FileRefusal kFileRefusals[] = {
    {"window_floats", [](auto& s) { s.omit = {kKey + "encoder.sliding_windows"}; },
     [](auto& f) {
       f.set_f32_array(kKey + "encoder.sliding_windows", {3, 2, 3, 2});
     },
     "moonshine_streaming: KV stt.moonshine_streaming.encoder.sliding_windows array element type is not "
     "u32/i32 "
     "(got 6)"},
    {"kv_heads_float", [](auto& s) { s.omit = {kKey + "encoder.n_kv_heads"}; },
     [](auto& f) { f.set_f32(kKey + "encoder.n_kv_heads", 2.0f); },
     "moonshine_streaming: KV stt.moonshine_streaming.encoder.n_kv_heads has wrong type"},
    {"hidden_size_disagrees", [](auto& s) { s.omit = {kKey + "encoder_hidden_size"}; },
     [](auto& f) { f.set_u32(kKey + "encoder_hidden_size", 24); },
     "moonshine_streaming: encoder_hidden_size (24) disagrees with encoder.d_model (16)"},
    {"token_id_all_ones", [](auto& s) { s.omit = {kKey + "bos_token_id"}; },
     [](auto& f) { f.set_u32(kKey + "bos_token_id", 4294967295u); },
     "moonshine_streaming: special token IDs must be set"},
    // The file carries its own head, yet a tied decoder is refused.
    {"tied_with_head_present", [](auto& s) { s.omit = {kKey + "decoder.tie_word_embeddings"}; },
     [](auto& f) { f.set_bool(kKey + "decoder.tie_word_embeddings", true); },
     "moonshine_streaming: tie_word_embeddings=true is not supported"},
    {"missing_head", [](auto& s) { s.omit = {"dec.lm_head.weight"}; }, [](auto&) {},
     "moonshine_streaming: missing tensor \"dec.lm_head.weight\""},
    {"missing_block_tensor", [](auto& s) { s.omit = {"enc.blocks.1.ffn.fc2.bias"}; }, [](auto&) {},
     "moonshine_streaming: missing tensor \"enc.blocks.1.ffn.fc2.bias\""},
    {"position_table_rows", [](auto& s) { s.omit = {"adapter.pos_emb.weight"}; },
     [](auto& f) {
       f.add_seeded_tensor("adapter.pos_emb.weight", GGML_TYPE_F32, {16, 31}, 5);
     },
     "moonshine_streaming: tensor \"adapter.pos_emb.weight\" shape mismatch: expected ne[1]=32, got 31"},
    {"frame_projection_width", [](auto& s) { s.omit = {"enc.embedder.linear.weight"}; },
     [](auto& f) {
       f.add_seeded_tensor("enc.embedder.linear.weight", GGML_TYPE_F32, {64, 16}, 5);
     },
     "moonshine_streaming: tensor \"enc.embedder.linear.weight\" shape mismatch: expected ne[0]=80, got 64"},
    {"convolution_type", [](auto& s) { s.omit = {"enc.embedder.conv2.weight"}; },
     [](auto& f) {
       f.add_seeded_tensor("enc.embedder.conv2.weight", GGML_TYPE_Q8_0, {32, 32, 16}, 5);
     },
     "moonshine_streaming: tensor \"enc.embedder.conv2.weight\" type mismatch"},
    {"scale_type", [](auto& s) { s.omit = {"enc.embedder.comp.log_k"}; },
     [](auto& f) { f.add_seeded_tensor("enc.embedder.comp.log_k", GGML_TYPE_F16, {1}, 5); },
     "moonshine_streaming: tensor \"enc.embedder.comp.log_k\" type mismatch"},
};

INSTANTIATE_TEST_SUITE_P(Files, StreamingFileRefusals, ::testing::ValuesIn(kFileRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MoonshineStreamingSession, FlashOnAndOtherModelsRefused) {
  StreamingModel m(MoonshineStreamingFixtureSpec{});
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  EXPECT_TRUE(m.session().encoder_flash);
  EXPECT_TRUE(m.session().decoder_flash);
  EXPECT_FALSE(m.session().cache.allocated());

  zelcor_session_params params{};
  params.struct_size = sizeof(params);
  zelcor_model other;
  zelcor_session* out = nullptr;
  EXPECT_EQ(moonshine_streaming_ops().init_session(&other, &params, &out), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace zelcor::moonshine_streaming::test
