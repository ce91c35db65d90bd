// Loading Granite speech files: the values the load derives, the capability bits, the tied head, the
// folded batch norms and packed feed-forwards, sessions, and one row per refused file with its message.
#include <ggml-backend.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "granite_speech_test_support.h"
#include "models/granite_speech/granite_speech_hparams.h"
#include "testkit/loaded_model.h"

namespace zelcor::granite::test {
namespace {

using fixture::GraniteSpeechFixture;
using fixture::GraniteSpeechFixtureSpec;
using fixture::make_granite_speech_fixture;
using testkit::LogCapture;

std::vector<float> host_values(const ggml_tensor* t) {
  std::vector<float> v(static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_get(t, v.data(), 0, ggml_nbytes(t));
  return v;
}

TEST(GraniteSpeechLoad, AFileWithoutOptionalKeysLoadsWithTheArchitecturesValues) {
  const GraniteSpeechFixture fx = make_granite_speech_fixture();
  LoadedGranite m(fx.file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  const GraniteModel& model = m.model();
  EXPECT_EQ(model.variant, "granite-speech");
  EXPECT_EQ(model.hp.variant, "");
  EXPECT_EQ(model.caps.native_sample_rate, 16000);
  EXPECT_TRUE(model.caps.supports_translate);
  EXPECT_EQ(model.caps.max_timestamp_kind, ZELCOR_TIMESTAMPS_NONE) << "no stt.capability.word_timestamps";
  EXPECT_EQ(zelcor_model_supports(m.handle, 3), 1);
  for (zelcor_feature bit : {ZELCOR_FEATURE_DIARIZATION, ZELCOR_FEATURE_VOCABULARY,
                             ZELCOR_FEATURE_TRANSCRIPT_PREFIX, ZELCOR_FEATURE_PNC, ZELCOR_FEATURE_INSTRUCT})
    EXPECT_EQ(zelcor_model_supports(m.handle, bit), 0) << bit;

  // 15 frames per window, 3 tokens each, 160-sample hops of stacked pairs at 16 kHz.
  EXPECT_EQ(model.caps.max_audio_ms, 377400);
  const ContextSizing& sizing = model.context_sizing;
  EXPECT_TRUE(sizing.present);
  EXPECT_EQ(sizing.max_context, 4096u);
  EXPECT_EQ(sizing.prompt_reserve, 64u);
  EXPECT_EQ(sizing.output_reserve, 256u);
  EXPECT_EQ(sizing.ms_per_audio_token, 100.0);
  EXPECT_EQ(sizing.kv_values_per_token, 2u * 8u * 2u * 2u)
      << "kv heads x head size x layers x (keys, values)";

  const GraniteSpecialIds& ids = model.ids;
  EXPECT_EQ(ids.audio, fx.tokens.id("<|audio|>"));
  EXPECT_EQ(ids.end_of_text, fx.tokens.id("<|end_of_text|>"));
  EXPECT_EQ(ids.pad, fx.tokens.id("<|pad|>"));
  EXPECT_EQ(ids.start_of_role, fx.tokens.id("<|start_of_role|>"));
  EXPECT_EQ(ids.end_of_role, fx.tokens.id("<|end_of_role|>"));
  EXPECT_EQ(model.hp.eos_id, fx.tokens.id("<|end_of_text|>"));
  EXPECT_EQ(model.hp.pad_id, ids.pad);
  EXPECT_EQ(model.hp.bos_id, -1);
  EXPECT_EQ(model.hp.n_pieces, fx.tokens.size());
  EXPECT_EQ(model.chat_template, fixture::kChatTemplate);
  EXPECT_EQ(model.hp.cat_hidden_layers, std::vector<int32_t>{1});
  ASSERT_NE(model.frontend, nullptr);
  EXPECT_EQ(model.frontend->config().window_table.size(), 400u) << "the stored window is used";
  EXPECT_NE(model.weights.dec.output, nullptr) << "an untied head by default";

  GraniteSession& session = m.session();
  EXPECT_FALSE(session.encoder_flash);
  EXPECT_EQ(session.kv.k, nullptr) << "caches are made by the runs";
}

TEST(GraniteSpeechLoad, CapabilityBoolsSetTheirBitsAndWordTimestamps) {
  GraniteSpeechFixtureSpec spec;
  spec.variant = "granite-speech-4.1-2b";
  spec.capabilities = {{"word_timestamps", true},
                       {"speaker_diarization", true},
                       {"vocabulary", true},
                       {"transcript_prefix", true},
                       {"translate", false}};
  LoadedGranite m(make_granite_speech_fixture(spec).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_EQ(m.model().variant, "granite-speech-4.1-2b");
  EXPECT_EQ(m.model().hp.variant, "granite-speech-4.1-2b");
  EXPECT_EQ(m.model().caps.max_timestamp_kind, ZELCOR_TIMESTAMPS_WORD);
  EXPECT_FALSE(m.model().caps.supports_translate);
  for (zelcor_feature bit :
       {ZELCOR_FEATURE_DIARIZATION, ZELCOR_FEATURE_VOCABULARY, ZELCOR_FEATURE_TRANSCRIPT_PREFIX})
    EXPECT_EQ(zelcor_model_supports(m.handle, bit), 1) << bit;
}

TEST(GraniteSpeechLoad, RoleMarkersAreOptional) {
  GraniteSpeechFixtureSpec spec;
  spec.vocab.specials = {"<|end_of_text|>", "<|audio|>", "<|pad|>", "<|placeholder_a|>", "<|placeholder_b|>"};
  LoadedGranite m(make_granite_speech_fixture(spec).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_EQ(m.model().ids.start_of_role, -1);
  EXPECT_EQ(m.model().ids.end_of_role, -1);
}

TEST(GraniteSpeechLoad, ATiedHeadIsTheTokenEmbeddingAndTheOutputMatrixIsNotLookedUp) {
  for (bool present : {false, true}) {
    GraniteSpeechFixtureSpec spec;
    spec.tie_word_embeddings = true;
    GraniteSpeechFixture fx = make_granite_speech_fixture(spec);
    if (present) fx.file.add_seeded_tensor("dec.output.weight", GGML_TYPE_F16, {32, fx.tokens.size()}, 5);
    LoadedGranite m(fx.file);
    ASSERT_EQ(m.load_status, ZELCOR_OK) << present;
    EXPECT_EQ(m.model().weights.dec.output, nullptr) << present;
    EXPECT_EQ(m.model().weights.dec.head(), m.model().weights.dec.token_embd) << present;
  }
}

TEST(GraniteSpeechLoad, BatchNormsAreFoldedOnTheCpuBackendAndGateUpPacked) {
  const GraniteSpeechFixture fx = make_granite_speech_fixture();
  LoadedGranite m(fx.file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const GraniteModel& model = m.model();
  ASSERT_NE(model.bn_buffer, nullptr);
  EXPECT_EQ(ggml_backend_buffer_get_type(model.bn_buffer),
            ggml_backend_get_default_buffer_type(model.backends.back()));
  for (size_t l = 0; l < model.weights.enc_layers.size(); ++l) {
    const std::string p = "enc.blocks." + std::to_string(l) + ".conv.bn.";
    const std::vector<double> gamma = tensor_values(fx, p + "weight"), beta = tensor_values(fx, p + "bias"),
                              mean = tensor_values(fx, p + "running_mean"),
                              var = tensor_values(fx, p + "running_var");
    std::vector<double> scale, shift;
    for (size_t c = 0; c < gamma.size(); ++c) {
      scale.push_back(gamma[c] / std::sqrt(var[c] + 1e-5));
      shift.push_back(beta[c] - mean[c] * scale.back());
    }
    const granite_conformer::GraniteLayerWeights& w = model.weights.enc_layers[l].conformer;
    EXPECT_LT(worst_error(host_values(w.bn_scale), scale), 1e-6) << l;
    EXPECT_LT(worst_error(host_values(w.bn_shift), shift), 1e-6) << l;
  }
  for (const DecoderLayerWeights& l : model.weights.dec.layers) {
    ASSERT_NE(l.gate_up, nullptr);
    EXPECT_EQ(l.gate_up->ne[0], 32);
    EXPECT_EQ(l.gate_up->ne[1], 64);
  }
}

TEST(GraniteSpeechLoad, SessionsTakeTheirContextAndRefuseAnotherArchitecturesModel) {
  LoadedGranite m(make_granite_speech_fixture().file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  zelcor_session_params sp;
  zelcor_session_params_init(&sp);
  sp.n_ctx = 2048;
  zelcor_session* session = nullptr;
  ASSERT_EQ(zelcor_session_init(m.handle, &sp, &session), ZELCOR_OK);
  EXPECT_EQ(session->n_ctx, 2048);
  zelcor_session_free(session);

  zelcor_model other;
  EXPECT_EQ(init_session(&other, &sp, &session), ZELCOR_ERR_INVALID_ARGUMENT);
}

struct MaxAudioCase {
  int32_t window, downsample, hop, rate, positions;
  int64_t ms;
};

TEST(GraniteSpeechLoad, MaxAudioMsTable) {
  const MaxAudioCase cases[] = {
      {15, 5, 160, 16000, 4096, 377400},
      {15, 0, 160, 16000, 4096, 377400},  // no rate: three tokens per
                                          // window
      {30, 5, 160, 16000, 4096, 377400},  // six tokens per window of twice the frames
      {4, 5, 160, 16000, 4096, 0},        // no token per window
      {0, 5, 160, 16000, 4096, 0},
      {15, 5, 0, 16000, 4096, 0},
      {15, 5, 160, 0, 4096, 0},
      {15, 5, 160, 16000, 320, 0},
      {15, 5, 160, 16000, 322, 0},  // two positions: no whole window
      {15, 5, 160, 16000, 323, 300},
  };
  for (const MaxAudioCase& c : cases) {
    GraniteHparams hp;
    hp.window_size = c.window;
    hp.downsample_rate = c.downsample;
    hp.frontend.hop_length = c.hop;
    hp.frontend.sample_rate = c.rate;
    hp.dec_max_position_embeddings = c.positions;
    EXPECT_EQ(max_audio_ms(hp), c.ms)
        << c.window << "/" << c.downsample << " " << c.hop << " " << c.rate << " " << c.positions;
    EXPECT_EQ(context_sizing(hp).present,
              c.window > 0 && c.window >= c.downsample && c.hop > 0 && c.rate > 0);
  }
}

TEST(GraniteSpeechLoad, ADecoderVocabularyOneAboveTheTokenizersIsRefused) {
  GraniteSpeechFixtureSpec spec;
  spec.omit.insert("stt.granite.decoder.vocab_size");
  GraniteSpeechFixture fx = make_granite_speech_fixture(spec);
  const int32_t pieces = fx.tokens.size();
  fx.file.set_u32("stt.granite.decoder.vocab_size", static_cast<uint32_t>(pieces + 1));
  LogCapture log;
  LoadedGranite m(fx.file);
  EXPECT_EQ(m.load_status, ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("granite: tokenizer vocab (" + std::to_string(pieces) +
                           ") != decoder vocab_size (" + std::to_string(pieces + 1) + ")"));
}

struct RefusalCase {
  const char* name;
  std::function<void(GraniteSpeechFixtureSpec&)> spec;
  std::function<void(GraniteSpeechFixture&)> file;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class GraniteSpeechRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(GraniteSpeechRefusal, TheLoadFailsWithItsMessage) {
  const RefusalCase& c = GetParam();
  GraniteSpeechFixtureSpec spec;
  if (c.spec) c.spec(spec);
  GraniteSpeechFixture fx = make_granite_speech_fixture(spec);
  if (c.file) c.file(fx);
  LogCapture log;
  LoadedGranite m(fx.file);
  EXPECT_EQ(m.load_status, ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains(c.message)) << "expected: " << c.message;
}

// Replaces a key: the fixture leaves it out, the file gets the given value.
RefusalCase replaced_str(const char* name, std::string key, std::string value, const char* message) {
  return {name, [key](GraniteSpeechFixtureSpec& s) { s.omit.insert(key); },
          [key, value](GraniteSpeechFixture& fx) { fx.file.set_str(key, value); }, message};
}

RefusalCase replaced_u32(const char* name, std::string key, uint32_t value, const char* message) {
  return {name, [key](GraniteSpeechFixtureSpec& s) { s.omit.insert(key); },
          [key, value](GraniteSpeechFixture& fx) { fx.file.set_u32(key, value); }, message};
}

INSTANTIATE_TEST_SUITE_P(
    Files, GraniteSpeechRefusal,
    ::testing::Values(
        RefusalCase{"missing_key", [](auto& s) { s.omit.insert("stt.granite.window_size"); }, nullptr,
                    "granite: required KV \"stt.granite.window_size\""},
        RefusalCase{"encoder_size_zero", [](auto& s) { s.context_size = 0; }, nullptr,
                    "granite: encoder hparams must be positive"},
        RefusalCase{"encoder_heads_split", [](auto& s) { s.enc_head_dim = 4; }, nullptr,
                    "granite: encoder n_heads * head_dim (2 * 4) != hidden (16)"},
        RefusalCase{"context_beyond_positions", [](auto& s) { s.context_size = 9; }, nullptr,
                    "granite: context_size (9) > max_pos_emb (8)"},
        replaced_u32(
            "concatenation_width", "stt.granite.projector.encoder_hidden_size", 16,
            "granite: prj.encoder_hidden_size (16) does not match hidden*(1+|cat_hidden_layers|) = 16 * "
            "(1 + 1) = 32"),
        RefusalCase{"cat_entry_negative", [](auto& s) { s.cat_hidden_layers = std::vector<int32_t>{-1}; },
                    nullptr, "granite: cat_hidden_layers entry -1 out of range [1, 2)"},
        RefusalCase{"cat_entry_zero_captures_nothing",
                    [](auto& s) { s.cat_hidden_layers = std::vector<int32_t>{0}; }, nullptr,
                    "granite: cat_hidden_layers entry 0 out of range [1, 2)"},
        RefusalCase{"cat_entry_of_the_last_layer",
                    [](auto& s) { s.cat_hidden_layers = std::vector<int32_t>{2}; }, nullptr,
                    "granite: cat_hidden_layers entry 2 out of range [1, 2)"},
        RefusalCase{"cat_entry_repeated_would_leave_the_concatenation_short",
                    [](auto& s) {
                      s.cat_hidden_layers = std::vector<int32_t>{1, 1};
                    },
                    nullptr, "granite: stt.granite.encoder.cat_hidden_layers[1]=1 repeats an earlier entry"},
        RefusalCase{"cat_wrong_type",
                    [](auto& s) { s.retyped.insert("stt.granite.encoder.cat_hidden_layers"); }, nullptr,
                    "granite: stt.granite.encoder.cat_hidden_layers has wrong type"},
        RefusalCase{"input_not_two_mel_frames", [](auto& s) { s.input_dim = 64; }, nullptr,
                    "granite: encoder input_dim (64) != 2 * num_mels (40)"},
        RefusalCase{"even_kernel", [](auto& s) { s.conv_kernel = 4; }, nullptr,
                    "granite: conv_kernel_size (4) must be odd"},
        RefusalCase{"projector_size_zero", [](auto& s) { s.proj_layers = 0; }, nullptr,
                    "granite: projector hparams must be positive"},
        RefusalCase{"projector_heads_split", [](auto& s) { s.proj_heads = 3; }, nullptr,
                    "granite: projector hidden (16) not divisible by n_heads (3)"},
        RefusalCase{"projector_activation", [](auto& s) { s.projector_act = "relu"; }, nullptr,
                    "granite: unsupported projector hidden_act \"relu\" (only gelu)"},
        replaced_str("projector_positions", "stt.granite.projector.position_embedding_type", "rotary",
                     "granite: unsupported projector position_embedding_type \"rotary\" (only absolute)"),
        RefusalCase{
            "tokens_per_window_not_a_multiple_of_three", [](auto& s) { s.window_size = 10; }, nullptr,
            "granite: window_size / downsample_rate (10 / 5) must give a positive multiple of 3 tokens"},
        RefusalCase{"no_token_per_window", [](auto& s) { s.window_size = 4; }, nullptr,
                    "granite: window_size / downsample_rate (4 / 5) must give"},
        RefusalCase{"no_downsample_rate", [](auto& s) { s.downsample_rate = 0; }, nullptr,
                    "granite: window_size / downsample_rate (15 / 0) must give"},
        replaced_u32("decoder_size_zero", "stt.granite.decoder.intermediate_size", 0,
                     "granite: decoder hparams must be positive"),
        RefusalCase{"decoder_head_groups", [](auto& s) { s.kv_heads = 3; }, nullptr,
                    "granite: dec n_heads (4) not divisible by n_kv_heads (3)"},
        RefusalCase{"decoder_heads_split", [](auto& s) { s.head_dim = 4; }, nullptr,
                    "granite: dec n_heads * head_dim (4 * 4) != hidden (32)"},
        replaced_str("decoder_activation", "stt.granite.decoder.hidden_act", "gelu",
                     "granite: unsupported decoder hidden_act \"gelu\" (only silu/swish)"),
        RefusalCase{"multiplier_not_positive", [](auto& s) { s.logits_scaling = 0.0f; }, nullptr,
                    "granite: decoder multipliers must be > 0 (emb=2, logits=0, attn=0.25, residual=0.5)"},
        replaced_str("frontend_type", "stt.frontend.type", "fbank",
                     "granite: unsupported frontend type \"fbank\""),
        RefusalCase{"frontend_normalize", [](auto& s) { s.normalize = "per_feature"; }, nullptr,
                    "granite: unsupported frontend normalize \"per_feature\" (only \"per_utterance\")"},
        RefusalCase{"frontend_mel_norm", [](auto& s) { s.mel_norm = "slaney"; }, nullptr,
                    "granite: unsupported frontend mel_norm \"slaney\" (only \"htk\")"},
        RefusalCase{"required_piece",
                    [](auto& s) {
                      s.vocab.specials = {"<|end_of_text|>", "<|start_of_role|>", "<|end_of_role|>",
                                          "<|audio|>", "<|placeholder|>"};
                    },
                    nullptr, "granite: tokenizer missing required piece \"<|pad|>\""},
        RefusalCase{"no_eos", [](auto& s) { s.vocab.eos.clear(); }, nullptr,
                    "granite: tokenizer has no eos_token_id"},
        RefusalCase{"query_rows", [](auto& s) { s.query_rows = 2; }, nullptr,
                    "granite: tensor \"proj.query\" shape mismatch: expected ne[1]=3, got 2"},
        RefusalCase{"gate_up_types", [](auto& s) { s.omit.insert("dec.blocks.1.ffn.up.weight"); },
                    [](GraniteSpeechFixture& fx) {
                      fx.file.add_seeded_tensor("dec.blocks.1.ffn.up.weight", GGML_TYPE_F16, {32, 32}, 3);
                    },
                    "granite: ffn gate/up dtype mismatch at layer 1"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelcor::granite::test
