// Loading of "voxtral" files: the derived values and capabilities, the control tokens, the packed
// decoder, the session's cache, the weight types that load, and every refusal with its message.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <ggml.h>

#include "models/voxtral/voxtral_model.h"
#include "testkit/loaded_model.h"
#include "voxtral_fixture.h"
#include "voxtral_test_model.h"
#include "zelcor.h"

namespace zelcor::voxtral::test {
namespace {

using fixture::VoxtralFixtureSpec;
using testkit::LogCapture;

TEST(VoxtralLoad, DerivesVariantCapabilitiesIdsAndFrontEnd) {
  const VoxtralFixtureSpec spec;
  const fixture::VoxtralFixture fx = fixture::make_voxtral_fixture(spec);
  VoxtralTestModel m(fx);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const VoxtralModel& model = m.model();
  EXPECT_EQ(model.variant, "voxtral-mini-3b-2507");
  EXPECT_STREQ(zelcor_model_arch_string(&model), "voxtral");
  EXPECT_FALSE(model.backend_name.empty());
  EXPECT_EQ(model.caps.native_sample_rate, 16000);
  EXPECT_TRUE(model.caps.supports_translate);
  EXPECT_EQ(model.caps.max_timestamp_kind, ZELCOR_TIMESTAMPS_NONE);
  EXPECT_EQ(model.feature_bits, (uint64_t{1} << 3) | (uint64_t{1} << ZELCOR_FEATURE_INSTRUCT));
  EXPECT_EQ(model.caps.max_audio_ms, 22400);  // 1000 ms per 25-token chunk, (1024 - 464) positions
  EXPECT_EQ(model.ids.bos, fx.tokens.id("<s>"));
  EXPECT_EQ(model.ids.inst, fx.tokens.id("[INST]"));
  EXPECT_EQ(model.ids.begin_audio, fx.tokens.id("[BEGIN_AUDIO]"));
  EXPECT_EQ(model.ids.inst_end, fx.tokens.id("[/INST]"));
  EXPECT_EQ(model.ids.transcribe, fx.tokens.id("[TRANSCRIBE]"));
  EXPECT_EQ(model.ids.eos, fx.tokens.id("</s>"));
  EXPECT_EQ(model.hp.audio_token_id, fx.tokens.id("[AUDIO]"));
  EXPECT_EQ(model.hp.n_vocab, fixture::kVocabSize);
  EXPECT_EQ(model.hp.eos_id, model.ids.eos);
  ASSERT_NE(model.frontend, nullptr);
  EXPECT_EQ(model.frontend->config().num_mels, 16);
  EXPECT_EQ(model.frontend->config().normalize, "global");
  EXPECT_FLOAT_EQ(model.frontend->config().global_log_mel_max, 1.5f);
  const ChunkGeometry chunk = chunk_geometry(model.hp);
  EXPECT_EQ(chunk.samples, 16000);
  EXPECT_EQ(chunk.frames, 100);
  EXPECT_EQ(chunk.tokens_per_chunk, 25);
}

TEST(VoxtralLoad, KeepsTheFileVariantAndReadsItsLanguages) {
  VoxtralFixtureSpec spec;
  spec.variant = "voxtral-tiny";
  fixture::VoxtralFixture fx = fixture::make_voxtral_fixture(spec);
  fx.file.set_str_array("general.languages", {"en", "fr"});
  VoxtralTestModel m(fx);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  EXPECT_EQ(m.model().variant, "voxtral-tiny");
  ASSERT_EQ(m.model().caps.n_languages, 2);
  EXPECT_STREQ(m.model().caps.languages[1], "fr");
}

TEST(VoxtralLoad, PacksGateAndUpOfEveryDecoderLayer) {
  const fixture::VoxtralFixture fx = fixture::make_voxtral_fixture({});
  VoxtralTestModel m(fx);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const DecoderWeights& dec = m.model().weights.decoder;
  ASSERT_EQ(dec.layers.size(), 2u);
  ASSERT_NE(dec.output, nullptr);
  EXPECT_NE(dec.output, dec.token_embd);
  for (size_t il = 0; il < dec.layers.size(); ++il) {
    const ggml_tensor* packed = dec.layers[il].gate_up;
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(packed->ne[0], 32);
    EXPECT_EQ(packed->ne[1], 128);
    const std::vector<float> got = read_output(packed);
    const testkit::ref::Vec& want = fx.lm.layers[il].w_gate_up;  // gate rows, then up rows
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<float>(want[i])) << "layer " << il;
  }
}

// The chunk and context keys as max_audio_ms reads them.
struct AudioLimitCase {
  const char* name;
  std::function<void(VoxtralFixtureSpec&)> edit;
  int64_t max_audio_ms;
};

void PrintTo(const AudioLimitCase& c, std::ostream* os) { *os << c.name; }

class AudioLimit : public ::testing::TestWithParam<AudioLimitCase> {};

TEST_P(AudioLimit, FollowsTheChunkAndContext) {
  VoxtralFixtureSpec spec;
  GetParam().edit(spec);
  VoxtralTestModel m(fixture::make_voxtral_fixture(spec));
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  EXPECT_EQ(m.model().caps.max_audio_ms, GetParam().max_audio_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Files, AudioLimit,
    ::testing::Values(AudioLimitCase{"Default", [](VoxtralFixtureSpec&) {}, 22400},
                      AudioLimitCase{"NoFrameCount", [](VoxtralFixtureSpec& s) { s.nb_max_frames.reset(); },
                                     0},
                      AudioLimitCase{"ContextOfTheReserveOnly",
                                     [](VoxtralFixtureSpec& s) { s.decoder.hp.rope_n_ctx_orig = 464; }, 0},
                      AudioLimitCase{"OnePositionBeyondTheReserve",
                                     [](VoxtralFixtureSpec& s) { s.decoder.hp.rope_n_ctx_orig = 465; }, 40},
                      AudioLimitCase{"ChunkOfSecondsWithoutSampleCount",
                                     [](VoxtralFixtureSpec& s) {
                                       s.n_samples.reset();
                                       s.chunk_length = 1;
                                     },
                                     22400}),
    [](const auto& info) { return std::string(info.param.name); });

// Files that load although they differ from the default.
struct AcceptedCase {
  const char* name;
  std::function<void(VoxtralFixtureSpec&)> edit;
};

void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

class Accepted : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(Accepted, Loads) {
  VoxtralFixtureSpec spec;
  GetParam().edit(spec);
  const LogCapture log;
  EXPECT_EQ(voxtral_load_status(fixture::make_voxtral_fixture(spec).file), ZELCOR_OK);
}

void widen_encoder(VoxtralFixtureSpec& s) {
  s.enc_d_model = 32;
  s.enc_ffn_dim = 64;
}

INSTANTIATE_TEST_SUITE_P(
    Files, Accepted,
    ::testing::Values(
        AcceptedCase{"SwishDecoder", [](VoxtralFixtureSpec& s) { s.dec_hidden_act = "swish"; }},
        AcceptedCase{"TiedFlagWithItsOwnOutput", [](VoxtralFixtureSpec& s) { s.tie_word_embeddings = true; }},
        AcceptedCase{"FrontEndTables", [](VoxtralFixtureSpec& s) { s.frontend_tables = true; }},
        AcceptedCase{"F16Kernels", [](VoxtralFixtureSpec& s) { s.conv_type = GGML_TYPE_F16; }},
        AcceptedCase{"F16Matrices", [](VoxtralFixtureSpec& s) { s.matrix_type = GGML_TYPE_F16; }},
        AcceptedCase{"BF16Matrices", [](VoxtralFixtureSpec& s) { s.matrix_type = GGML_TYPE_BF16; }},
        AcceptedCase{"Q8_0Matrices",
                     [](VoxtralFixtureSpec& s) {
                       widen_encoder(s);
                       s.matrix_type = GGML_TYPE_Q8_0;
                     }},
        AcceptedCase{"Q4_0Matrices",
                     [](VoxtralFixtureSpec& s) {
                       widen_encoder(s);
                       s.matrix_type = GGML_TYPE_Q4_0;
                     }},
        AcceptedCase{"KQuantDecoderAndProjector",
                     [](VoxtralFixtureSpec& s) {
                       s.decoder.d_model = 256;
                       for (const char* name : {"dec.blocks.0.ffn.gate.weight", "dec.blocks.0.ffn.up.weight"})
                         s.tensor_types[name] = GGML_TYPE_Q4_K;
                       s.tensor_types["dec.output.weight"] = GGML_TYPE_Q5_K;
                       s.tensor_types["proj.linear_2.weight"] = GGML_TYPE_Q6_K;
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// Files the load refuses with status 4 and the message that names the reason.
struct RefusedCase {
  const char* name;
  std::function<void(fixture::VoxtralFixture&)> edit_file;  // after the recipe is written
  std::function<void(VoxtralFixtureSpec&)> edit;
  const char* message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, WithItsMessage) {
  const RefusedCase& c = GetParam();
  VoxtralFixtureSpec spec;
  if (c.edit) c.edit(spec);
  fixture::VoxtralFixture fx = fixture::make_voxtral_fixture(spec);
  if (c.edit_file) c.edit_file(fx);
  const LogCapture log;
  EXPECT_EQ(voxtral_load_status(fx.file), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains(c.message)) << c.message;
}

auto keys(std::map<std::string, uint32_t> values) {
  return [values](VoxtralFixtureSpec& s) { s.u32_keys.insert(values.begin(), values.end()); };
}

const std::string kEnc = "stt.voxtral.encoder.", kProj = "stt.voxtral.projector.",
                  kDec = "stt.voxtral.decoder.";

INSTANTIATE_TEST_SUITE_P(
    Checks, Refused,
    ::testing::Values(
        RefusedCase{"NoEncoderLayers",
                    {},
                    keys({{kEnc + "n_layers", 0}}),
                    "voxtral: encoder hparams must be positive"},
        RefusedCase{
            "NoMelBins", {}, keys({{kEnc + "num_mel_bins", 0}}), "voxtral: encoder hparams must be positive"},
        RefusedCase{"HeadsThatDoNotDivide",
                    {},
                    keys({{kEnc + "n_heads", 3}}),
                    "voxtral: encoder d_model (16) not divisible by n_heads (3)"},
        RefusedCase{"HeadDim",
                    {},
                    keys({{kEnc + "head_dim", 4}}),
                    "voxtral: encoder head_dim (4) != d_model/n_heads (8)"},
        RefusedCase{"NoDownsample",
                    {},
                    keys({{kProj + "downsample_factor", 0}}),
                    "voxtral: projector hparams must be positive"},
        RefusedCase{"ProjectorInput",
                    {},
                    keys({{kEnc + "d_model", 1280},
                          {kEnc + "head_dim", 640},
                          {kProj + "downsample_factor", 4},
                          {kProj + "input_dim", 1280}}),
                    "voxtral: projector input_dim (1280) != enc_d_model*downsample (5120)"},
        RefusedCase{"PositionsThatDoNotStack",
                    {},
                    keys({{kProj + "downsample_factor", 3}, {kProj + "input_dim", 48}}),
                    "voxtral: max_source_positions (50) not divisible by downsample (3)"},
        RefusedCase{
            "NoKvHeads", {}, keys({{kDec + "n_kv_heads", 0}}), "voxtral: decoder hparams must be positive"},
        RefusedCase{"NoIntermediate",
                    {},
                    keys({{kDec + "intermediate_size", 0}}),
                    "voxtral: decoder hparams must be positive"},
        RefusedCase{"KvHeadsThatDoNotDivide",
                    {},
                    keys({{kDec + "n_kv_heads", 3}}),
                    "voxtral: n_heads (4) not divisible by n_kv_heads (3)"},
        RefusedCase{"GeluDecoder",
                    {},
                    [](VoxtralFixtureSpec& s) { s.dec_hidden_act = "gelu"; },
                    "voxtral: unsupported decoder hidden_act \"gelu\" (only silu/swish)"},
        RefusedCase{"ReluEncoder",
                    {},
                    [](VoxtralFixtureSpec& s) { s.enc_activation = "relu"; },
                    "voxtral: unsupported encoder activation \"relu\" (only gelu)"},
        RefusedCase{"SiluProjector",
                    {},
                    [](VoxtralFixtureSpec& s) { s.proj_hidden_act = "silu"; },
                    "voxtral: unsupported projector hidden_act \"silu\" (only gelu)"},
        RefusedCase{"FbankFrontEnd",
                    {},
                    [](VoxtralFixtureSpec& s) { s.frontend_type = "fbank"; },
                    "voxtral: unsupported frontend type \"fbank\""}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Keys, Refused,
    ::testing::Values(
        RefusedCase{"MissingAudioToken",
                    {},
                    [](VoxtralFixtureSpec& s) { s.omit.insert("stt.voxtral.audio_token_id"); },
                    "voxtral: required KV \"stt.voxtral.audio_token_id\" missing or wrong type"},
        RefusedCase{"RopeThetaAsText",
                    {},
                    [](VoxtralFixtureSpec& s) { s.retyped.insert("stt.voxtral.decoder.rope_theta"); },
                    "voxtral: required KV \"stt.voxtral.decoder.rope_theta\" missing or wrong type"},
        RefusedCase{"TiedFlagAsText",
                    {},
                    [](VoxtralFixtureSpec& s) {
                      s.tie_word_embeddings = true;
                      s.retyped.insert("stt.voxtral.decoder.tie_word_embeddings");
                    },
                    "voxtral: optional KV \"stt.voxtral.decoder.tie_word_embeddings\" has wrong type"},
        RefusedCase{"ChunkLengthAsFloat",
                    [](fixture::VoxtralFixture& fx) { fx.file.set_f32("stt.frontend.chunk_length", 30.0f); },
                    {},
                    "voxtral: \"stt.frontend.chunk_length\" has wrong type"},
        RefusedCase{"NbMaxFramesAsText",
                    {},
                    [](VoxtralFixtureSpec& s) { s.retyped.insert("stt.frontend.nb_max_frames"); },
                    "voxtral: \"stt.frontend.nb_max_frames\" has wrong type"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Tokenizer, Refused,
    ::testing::Values(
        RefusedCase{"VocabularyOffByOne",
                    {},
                    keys({{kDec + "vocab_size", fixture::kVocabSize + 1}}),
                    "voxtral: tokenizer vocab (300) != decoder vocab_size (301)"},
        RefusedCase{"NoEndToken",
                    {},
                    [](VoxtralFixtureSpec& s) { s.eos = false; },
                    "voxtral: GGUF tokenizer has no eos_token_id"},
        RefusedCase{"NoBeginAudio",
                    {},
                    [](VoxtralFixtureSpec& s) { std::erase(s.controls, std::string("[BEGIN_AUDIO]")); },
                    "voxtral: control token \"[BEGIN_AUDIO]\" not in tokenizer"},
        RefusedCase{"NoTranscribe",
                    {},
                    [](VoxtralFixtureSpec& s) { std::erase(s.controls, std::string("[TRANSCRIBE]")); },
                    "voxtral: control token \"[TRANSCRIBE]\" not in tokenizer"},
        RefusedCase{"NoBeginToken",
                    {},
                    [](VoxtralFixtureSpec& s) { s.bos = false; },
                    "voxtral: tokenizer missing bos/eos id"}),
    [](const auto& info) { return std::string(info.param.name); });

// The longest audio the context holds is computed in checked arithmetic: a rate of 1 Hz under the
// widest chunk and context would pass what 64 bits hold.
INSTANTIATE_TEST_SUITE_P(
    AudioLimit, Refused,
    ::testing::Values(RefusedCase{"BeyondWhatSixtyFourBitsHold",
                                  {},
                                  keys({{"stt.frontend.sample_rate", 1},
                                        {"stt.frontend.hop_length", 167772},
                                        {kDec + "max_position_embeddings", 2147483647}}),
                                  "voxtral: the ms of audio the decoder's positions hold (16777200000 x "
                                  "2147483183) is more than 9223372036854775807"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file the encoder could never run is refused at load.
INSTANTIATE_TEST_SUITE_P(
    EncoderInput, Refused,
    ::testing::Values(
        RefusedCase{"MelCountOfAnotherEncoder",
                    {},
                    [](VoxtralFixtureSpec& s) { s.num_mels = 20; },
                    "voxtral: frontend num_mels (20) != encoder num_mel_bins (16)"},
        RefusedCase{"FrameCountOfAnotherChunk",
                    {},
                    [](VoxtralFixtureSpec& s) { s.nb_max_frames = 98; },
                    "voxtral: 98 mel frames per chunk != 2*max_source_positions (100)"},
        RefusedCase{"DefaultThirtySecondChunk",
                    {},
                    [](VoxtralFixtureSpec& s) {
                      s.n_samples.reset();
                      s.nb_max_frames.reset();
                    },
                    "voxtral: 3000 mel frames per chunk != 2*max_source_positions (100)"},
        RefusedCase{"ChunkBeyondTheSampleCount",
                    {},
                    [](VoxtralFixtureSpec& s) {
                      s.n_samples.reset();
                      s.chunk_length = 200000;
                    },
                    "voxtral: a chunk of 3200000000 samples is longer than a run can take"},
        RefusedCase{"FilterbankOfAnotherSize",
                    {},
                    [](VoxtralFixtureSpec& s) {
                      s.frontend_tables = true;
                      s.tensor_shapes["frontend.mel_filterbank"] = {201, 15};
                    },
                    "voxtral: tensor \"frontend.mel_filterbank\" has 3015 elements, expected 3216"},
        RefusedCase{"WindowLongerThanTheFrame",
                    {},
                    [](VoxtralFixtureSpec& s) { s.win_length = 512; },
                    "voxtral: front end refused: MelFrontend: win_length must be between 1 and n_fft"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Tensors, Refused,
    ::testing::Values(
        RefusedCase{"MissingValueBias",
                    {},
                    [](VoxtralFixtureSpec& s) { s.omit.insert("enc.blocks.1.attn.v.bias"); },
                    "voxtral: missing tensor \"enc.blocks.1.attn.v.bias\""},
        RefusedCase{"MissingProjector",
                    {},
                    [](VoxtralFixtureSpec& s) { s.omit.insert("proj.linear_2.weight"); },
                    "voxtral: missing tensor \"proj.linear_2.weight\""},
        RefusedCase{"OutputMissingThoughTied",
                    {},
                    [](VoxtralFixtureSpec& s) {
                      s.tie_word_embeddings = true;
                      s.omit.insert("dec.output.weight");
                    },
                    "voxtral: missing tensor \"dec.output.weight\""},
        RefusedCase{"BF16Kernel",
                    {},
                    [](VoxtralFixtureSpec& s) { s.conv_type = GGML_TYPE_BF16; },
                    "voxtral: tensor \"enc.conv.0.weight\" type mismatch"},
        RefusedCase{"F16PostNorm",
                    {},
                    [](VoxtralFixtureSpec& s) { s.tensor_types["enc.ln_post.weight"] = GGML_TYPE_F16; },
                    "voxtral: tensor \"enc.ln_post.weight\" type mismatch"},
        RefusedCase{"ShortPositionTable",
                    {},
                    [](VoxtralFixtureSpec& s) {
                      s.tensor_shapes["enc.pos_emb.weight"] = {16, 49};
                    },
                    "voxtral: tensor \"enc.pos_emb.weight\" shape mismatch: expected ne[1]=50, got 49"},
        RefusedCase{"ProjectorOfAnotherWidth",
                    {},
                    [](VoxtralFixtureSpec& s) {
                      s.tensor_shapes["proj.linear_1.weight"] = {16, 32};
                    },
                    "voxtral: tensor \"proj.linear_1.weight\" shape mismatch: expected ne[0]=32, got 16"},
        RefusedCase{"GateAndUpOfTwoTypes",
                    {},
                    [](VoxtralFixtureSpec& s) {
                      s.tensor_types["dec.blocks.1.ffn.gate.weight"] = GGML_TYPE_Q8_0;
                      s.tensor_types["dec.blocks.1.ffn.up.weight"] = GGML_TYPE_F16;
                    },
                    "voxtral: ffn gate/up dtype mismatch at layer 1 (8 vs 1)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VoxtralLoad, VocabularyIsCheckedBeforeTheControlTokens) {
  VoxtralFixtureSpec spec;
  spec.u32_keys[kDec + "vocab_size"] = fixture::kVocabSize - 1;
  std::erase(spec.controls, std::string("[INST]"));
  const LogCapture log;
  EXPECT_EQ(voxtral_load_status(fixture::make_voxtral_fixture(spec).file), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("voxtral: tokenizer vocab (300) != decoder vocab_size (299)"));
  EXPECT_FALSE(log.contains("control token"));
}

// Sessions: the first cache whatever n_ctx says, its element type, and the refusal of another
// architecture's model.
class VoxtralSessions : public ::testing::Test {
 protected:
  VoxtralSessions() : m_(fixture::make_voxtral_fixture({})) {}

  zelcor_session* make(zelcor_session_params params) {
    zelcor_session* s = nullptr;
    EXPECT_EQ(zelcor_session_init(const_cast<VoxtralModel*>(&m_.model()), &params, &s), ZELCOR_OK);
    return s;
  }

  VoxtralTestModel m_;
};

TEST_F(VoxtralSessions, FirstCacheHoldsFourThousandPositions) {
  ASSERT_EQ(m_.load_status(), ZELCOR_OK);
  zelcor_session_params params;
  zelcor_session_params_init(&params);
  params.n_ctx = 512;
  params.kv_cache_type = 1;
  zelcor_session* s = make(params);
  ASSERT_NE(s, nullptr);
  const VoxtralSession& f32 = *static_cast<const VoxtralSession*>(s);
  EXPECT_EQ(f32.n_ctx, 512);
  EXPECT_EQ(f32.cache.n_ctx, kInitialCacheCapacity);
  EXPECT_EQ(f32.cache.n_seq, 1);
  EXPECT_EQ(f32.cache.n_layer, 2);
  EXPECT_EQ(f32.cache.row, 16);  // 2 kv-heads x 8 values
  EXPECT_EQ(f32.cache.k->type, GGML_TYPE_F32);
  zelcor_session_free(s);

  params.struct_size = 16;
  params.kv_cache_type = 0;
  s = make(params);
  ASSERT_NE(s, nullptr);
  const VoxtralSession& f16 = *static_cast<const VoxtralSession*>(s);
  EXPECT_EQ(f16.n_ctx, 0);
  EXPECT_EQ(f16.cache.n_ctx, kInitialCacheCapacity);
  EXPECT_EQ(f16.cache.k->type, GGML_TYPE_F16);
  EXPECT_EQ(f16.cache.v->type, GGML_TYPE_F16);
  zelcor_session_free(s);
}

TEST_F(VoxtralSessions, RefusesAModelOfAnotherArchitecture) {
  zelcor_model other;
  zelcor_session_params params;
  zelcor_session_params_init(&params);
  zelcor_session* s = nullptr;
  EXPECT_EQ(init_session(&other, &params, &s), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(s, nullptr);
}

}  // namespace
}  // namespace zelcor::voxtral::test
