// Loading of "canary_qwen" files: the derived values, the prompt pieces, the session's cache, and
// every refusal with its message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <ggml.h>

#include "canary_qwen_fixture.h"
#include "models/canary_qwen/canary_qwen_hparams.h"
#include "models/canary_qwen/canary_qwen_model.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::canary_qwen::test {
namespace {

using fixture::CanaryQwenFixtureSpec;
using testkit::LoadedModel;
using testkit::LogCapture;

const CanaryQwenModel& model_of(const LoadedModel& m) { return *static_cast<const CanaryQwenModel*>(m.model); }

TEST(CanaryQwenLoad, DerivesVariantCapabilitiesLimitsAndContextSizing) {
  LogCapture log;
  LoadedModel m(fixture::make_canary_qwen_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const CanaryQwenModel& model = model_of(m);
  EXPECT_EQ(model.variant, "canary-qwen-2.5b");
  EXPECT_EQ(model.caps.native_sample_rate, 16000);
  EXPECT_FALSE(model.caps.supports_translate);
  EXPECT_EQ(model.caps.max_timestamp_kind, ZELCOR_TIMESTAMPS_NONE);
  EXPECT_EQ(model.caps.n_languages, 0);
  EXPECT_EQ(zelcor_model_supports(m.model, 3), 1);
  EXPECT_EQ(zelcor_model_supports(m.model, ZELCOR_FEATURE_PNC), 0);
  EXPECT_EQ(model.caps.max_audio_ms, 304640);  // 8 x (4096 - 288) x 160 x 1000 / 16000
  const ContextSizing& sizing = model.context_sizing;
  EXPECT_TRUE(sizing.present);
  EXPECT_EQ(sizing.max_context, 4096u);
  EXPECT_EQ(sizing.prompt_reserve, 32u);
  EXPECT_EQ(sizing.output_reserve, 256u);
  EXPECT_DOUBLE_EQ(sizing.ms_per_audio_token, 80.0);
  EXPECT_EQ(sizing.kv_values_per_token, 2u * 8u * 2u * 2u);  // kv heads x head_dim x layers x (K, V)
  const testkit::ByteBpeTokens tokens = fixture::fixture_tokens({});
  EXPECT_EQ(model.hp.n_pieces, tokens.size());
  EXPECT_EQ(model.hp.eos_id, tokens.id("<|endoftext|>"));
  EXPECT_EQ(model.hp.audio_locator_id, tokens.id(fixture::kAudioPiece));
  EXPECT_EQ(model.chat.im_start, tokens.id("<|im_start|>"));
  EXPECT_EQ(model.chat.im_end, tokens.id("<|im_end|>"));
  EXPECT_EQ(model.chat.user, tokens.id("user"));
  EXPECT_EQ(model.chat.assistant, tokens.id("assistant"));
  ASSERT_NE(model.frontend, nullptr);
  const MelFrontendConfig& fe = model.frontend->config();
  EXPECT_EQ(fe.window, "hann_symmetric");
  EXPECT_EQ(fe.normalize, "per_feature");
  EXPECT_EQ(fe.pad_mode, "constant");
  EXPECT_EQ(fe.num_mels, 128);
  EXPECT_EQ(fe.n_fft, 512);
  EXPECT_FLOAT_EQ(fe.global_log_mel_max, 1.5f);
  EXPECT_FALSE(fe.frames_ceil);
  EXPECT_GT(model.load_us, 0);
  // A file without output_dim takes the hidden size, quietly.
  EXPECT_EQ(model.hp.output_dim, 32);
  EXPECT_FALSE(log.contains("output_dim"));
}

TEST(CanaryQwenLoad, VariantAndOutputDimComeFromTheFile) {
  CanaryQwenFixtureSpec spec;
  spec.variant = "x";
  spec.output_dim = 32;
  LogCapture log;
  LoadedModel m(fixture::make_canary_qwen_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_EQ(model_of(m).variant, "x");
  EXPECT_EQ(model_of(m).hp.output_dim, 32);
  EXPECT_FALSE(log.contains("output_dim"));
}

// A mistyped output_dim is reported, and the file still loads with the hidden size.
TEST(CanaryQwenLoad, MistypedOutputDimIsReportedAndReadAsAbsent) {
  CanaryQwenFixtureSpec spec;
  spec.output_dim = 32;
  spec.retyped = {"stt.canary_qwen.perception.output_dim"};
  LogCapture log;
  LoadedModel m(fixture::make_canary_qwen_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_EQ(model_of(m).hp.output_dim, 32);
  EXPECT_TRUE(log.contains("canary_qwen: required KV \"stt.canary_qwen.perception.output_dim\" missing or wrong type"));
}

TEST(CanaryQwenLoad, UnsignedAudioLocatorIsTakenAsIs) {
  CanaryQwenFixtureSpec spec;
  spec.audio_locator_type = fixture::KeyType::U32;
  spec.audio_locator_id = 7;
  LoadedModel m(fixture::make_canary_qwen_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_EQ(model_of(m).hp.audio_locator_id, 7);
}

TEST(CanaryQwenLoad, PromptPiecesSpellTheChatTemplate) {
  LoadedModel m(fixture::make_canary_qwen_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const testkit::ByteBpeTokens t = fixture::fixture_tokens({});
  const std::vector<int32_t> prefix = {t.id("<|im_start|>"), t.id("user"),       t.id("\n"), t.id("Transcribe"),
                                       t.id(" the"),         t.id(" following"), t.id(":"),  t.id(" ")};
  const std::vector<int32_t> suffix = {t.id("<|im_end|>"), t.id("\n"), t.id("<|im_start|>"), t.id("assistant"),
                                       t.id("\n")};
  EXPECT_EQ(model_of(m).prompt.prefix, prefix);
  EXPECT_EQ(model_of(m).prompt.suffix, suffix);
}

struct LimitCase {
  int32_t max_positions, subsampling, hop, rate;
  uint64_t max_audio_ms;
  double token_ms;
};

TEST(CanaryQwenLimits, AudioLimitAndTokenDuration) {
  for (const LimitCase& c : {LimitCase{288, 8, 160, 16000, 0, 80.0}, LimitCase{289, 8, 160, 16000, 80, 80.0},
                             LimitCase{4096, 8, 160, 16000, 304640, 80.0}, LimitCase{4096, 8, 0, 16000, 0, 0.0},
                             LimitCase{4096, 8, 160, 0, 0, 0.0}, LimitCase{0, 8, 160, 16000, 0, 0.0},
                             LimitCase{4096, 8, 320, 24000, 406186, 320.0 * 8 * 1000 / 24000}}) {
    SCOPED_TRACE(testing::Message() << c.max_positions << " " << c.hop << " " << c.rate);
    CanaryQwenHparams hp;
    hp.max_position_embeddings = c.max_positions;
    hp.subsampling_factor = c.subsampling;
    hp.hop_length = c.hop;
    hp.sample_rate = c.rate;
    EXPECT_EQ(max_audio_ms(hp), c.max_audio_ms);
    EXPECT_DOUBLE_EQ(audio_token_ms(hp), c.token_ms);
  }
}

// Without the inputs of the context sizing, the block is left absent.
TEST(CanaryQwenLoad, ContextSizingNeedsItsInputs) {
  CanaryQwenFixtureSpec spec;
  spec.max_position_embeddings = 0;
  LoadedModel m(fixture::make_canary_qwen_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_FALSE(model_of(m).context_sizing.present);
  EXPECT_EQ(model_of(m).caps.max_audio_ms, 0);
}

struct RefusalCase {
  const char* name;
  std::function<void(CanaryQwenFixtureSpec&)> edit;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, FailTheLoadWithTheirMessage) {
  const RefusalCase& c = GetParam();
  CanaryQwenFixtureSpec spec;
  c.edit(spec);
  LogCapture log;
  EXPECT_EQ(testkit::load_status_of(fixture::make_canary_qwen_fixture(spec)), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains(c.message)) << c.message;
}

std::vector<std::string> words_without(const std::string& word) {
  std::vector<std::string> words = fixture::default_words();
  std::erase(words, word);
  return words;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        RefusalCase{"required_key_missing", [](auto& s) { s.omit = {"stt.canary_qwen.decoder.rope_theta"}; },
                    "canary_qwen: required KV \"stt.canary_qwen.decoder.rope_theta\" missing or wrong type"},
        RefusalCase{"required_string_mistyped", [](auto& s) { s.retyped = {"stt.frontend.pad_mode"}; },
                    "canary_qwen: required KV \"stt.frontend.pad_mode\" missing or wrong type"},
        RefusalCase{
            "optional_bool_mistyped",
            [](auto& s) { s.retyped = {"stt.canary_qwen.decoder.tie_word_embeddings"}; },
            "canary_qwen: optional KV \"stt.canary_qwen.decoder.tie_word_embeddings\" has wrong type"},
        RefusalCase{
            "output_dim_not_hidden", [](auto& s) { s.output_dim = 16; },
            "canary_qwen: perception.output_dim(16) must equal dec.hidden(32) for direct concat into LM "
            "embedding stream"},
        RefusalCase{"audio_locator_float", [](auto& s) { s.audio_locator_type = fixture::KeyType::F32; },
                    "canary_qwen: missing or invalid stt.canary_qwen.perception.audio_locator_id"},
        RefusalCase{"audio_locator_missing",
                    [](auto& s) { s.omit = {"stt.canary_qwen.perception.audio_locator_id"}; },
                    "canary_qwen: missing or invalid stt.canary_qwen.perception.audio_locator_id"},
        RefusalCase{"audio_locator_negative", [](auto& s) { s.audio_locator_id = -5; },
                    "canary_qwen: audio_locator_id must be >= 0"},
        RefusalCase{
            "audio_locator_past_the_vocabulary", [](auto& s) { s.audio_locator_id = 300; },
            "canary_qwen: stt.canary_qwen.perception.audio_locator_id=300 is outside the table of 300 rows"},
        RefusalCase{
            "odd_rotated_head",
            [](auto& s) {
              s.hidden_size = 36;
              s.head_dim = 9;
            },
            "canary_qwen: stt.canary_qwen.decoder.head_dim=9 is odd; rotated heads need an even width"},
        RefusalCase{"subsampling_4", [](auto& s) { s.subsampling_factor = 4; },
                    "canary_qwen: only subsampling_factor=8 num_mels=128 supported (got 4, 128)"},
        RefusalCase{"mels_80", [](auto& s) { s.num_mels = 80; },
                    "canary_qwen: only subsampling_factor=8 num_mels=128 supported (got 8, 80)"},
        RefusalCase{"kv_heads_do_not_divide", [](auto& s) { s.n_kv_heads = 3; },
                    "canary_qwen: dec.n_heads (4) must be divisible by dec.n_kv_heads (3)"},
        RefusalCase{"no_kv_heads",
                    [](auto& s) {
                      s.u32_values = {{"stt.canary_qwen.decoder.n_kv_heads", 0}};
                    },
                    "canary_qwen: dec.n_heads (4) must be divisible by dec.n_kv_heads (0)"},
        RefusalCase{"heads_times_head_dim", [](auto& s) { s.head_dim = 4; },
                    "canary_qwen: dec.n_heads(4) * dec.head_dim(4) != dec.hidden(32)"},
        RefusalCase{"encoder_heads_do_not_divide", [](auto& s) { s.enc_n_heads = 3; },
                    "canary_qwen: enc.d_model (16) must be a positive multiple of enc.n_heads (3)"},
        RefusalCase{"no_encoder_heads",
                    [](auto& s) {
                      s.u32_values = {{"stt.canary_qwen.encoder.n_heads", 0}};
                    },
                    "canary_qwen: enc.d_model (16) must be a positive multiple of enc.n_heads (0)"},
        RefusalCase{"even_conv_kernel", [](auto& s) { s.conv_kernel = 4; },
                    "canary_qwen: enc.conv_kernel (4) must be odd"},
        RefusalCase{"tokenizer_size", [](auto& s) { s.vocab_size = 301; },
                    "canary_qwen: tokenizer vocab (300) != decoder vocab_size (301)"},
        RefusalCase{"no_eos", [](auto& s) { s.eos.clear(); },
                    "canary_qwen: GGUF tokenizer has no eos_token_id"},
        RefusalCase{"no_im_end",
                    [](auto& s) {
                      s.specials = {"<|endoftext|>", "<|im_start|>", fixture::kAudioPiece};
                    },
                    "canary_qwen: chat-template piece \"<|im_end|>\" not in tokenizer"},
        RefusalCase{"no_assistant", [](auto& s) { s.words = words_without("assistant"); },
                    "canary_qwen: chat-template piece \"assistant\" not in tokenizer"},
        RefusalCase{"cannot_encode", [](auto& s) { s.merges = false; },
                    "canary_qwen: tokenizer has no BPE encoder — cannot tokenize chat template at load time"},
        RefusalCase{"prefix_does_not_encode", [](auto& s) { s.words = words_without("Transcribe"); },
                    "canary_qwen: prefix BPE encode failed"},
        RefusalCase{"tensor_missing", [](auto& s) { s.omit = {"enc.proj.bias"}; },
                    "canary_qwen: missing tensor \"enc.proj.bias\""},
        RefusalCase{"decoder_tensor_missing", [](auto& s) { s.omit = {"dec.blocks.1.attn.k_norm.weight"}; },
                    "canary_qwen: missing tensor \"dec.blocks.1.attn.k_norm.weight\""},
        // On the CPU a BF16 gate becomes F32 before packing; a Q8_0 up is refused at binding.
        RefusalCase{"gate_up_types_differ",
                    [](auto& s) {
                      s.tensor_types = {{"dec.blocks.0.ffn.gate.weight", GGML_TYPE_BF16},
                                        {"dec.blocks.0.ffn.up.weight", GGML_TYPE_Q8_0}};
                    },
                    "canary_qwen: ffn gate/up dtype mismatch at layer 0 (30 vs 8)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A front-end table of the wrong size refuses the file.
TEST(CanaryQwenLoad, MisfitFrontEndTableIsRefused) {
  testkit::GgufFixture file = fixture::make_canary_qwen_fixture({});
  file.add_tensor("frontend.window", GGML_TYPE_F32, {399}, std::vector<float>(399, 1.0f));
  LogCapture log;
  EXPECT_EQ(testkit::load_status_of(file), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("canary_qwen: tensor \"frontend.window\" has 399 elements, expected 400"));
}

// Tables of the right size replace the computed window and filterbank.
TEST(CanaryQwenLoad, FrontEndTablesFromTheFileAreUsed) {
  testkit::GgufFixture file = fixture::make_canary_qwen_fixture({});
  const std::vector<float> window = testkit::seeded_values(3, 400, 1.0f);
  file.add_tensor("frontend.window", GGML_TYPE_F32, {400}, window);
  LoadedModel m(file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_EQ(model_of(m).frontend->config().window_table, window);
  EXPECT_TRUE(model_of(m).frontend->config().mel_filterbank.empty());
}

// The first cache has 2048 positions of n_kv_heads x head_dim x layers; KV type 1 makes it F32.
TEST(CanaryQwenSession, CacheTypeAndSizeFollowTheParameters) {
  testkit::FixtureFile file(fixture::make_canary_qwen_fixture({}));
  zelcor_model* model = nullptr;
  zelcor_model_load_params lp;
  zelcor_model_load_params_init(&lp);
  lp.backend = ZELCOR_BACKEND_CPU;
  ASSERT_EQ(zelcor_model_load_file(file.path().c_str(), &lp, &model), ZELCOR_OK);
  struct Case {
    int32_t kv_type;
    size_t struct_size;
    ggml_type cache_type;
    int32_t n_ctx;
  };
  for (const Case& c : {Case{0, sizeof(zelcor_session_params), GGML_TYPE_F16, 3000},
                        Case{1, sizeof(zelcor_session_params), GGML_TYPE_F32, 3000},
                        Case{2, sizeof(zelcor_session_params), GGML_TYPE_F16, 3000},
                        Case{1, 16, GGML_TYPE_F32, 0}}) {
    SCOPED_TRACE(testing::Message() << c.kv_type << " " << c.struct_size);
    zelcor_session_params sp;
    zelcor_session_params_init(&sp);
    sp.struct_size = c.struct_size;
    sp.kv_cache_type = c.kv_type;
    sp.n_ctx = 3000;
    zelcor_session* session = nullptr;
    ASSERT_EQ(zelcor_session_init(model, &sp, &session), ZELCOR_OK);
    const auto& s = *static_cast<const CanaryQwenSession*>(session);
    EXPECT_EQ(s.n_ctx, c.n_ctx);
    ASSERT_NE(s.cache.k, nullptr);
    EXPECT_EQ(s.cache.k->type, c.cache_type);
    EXPECT_EQ(s.cache.n_ctx, 2048);
    EXPECT_EQ(ggml_nelements(s.cache.k), int64_t{2048} * 2 * 8 * 2);
    EXPECT_EQ(ggml_nelements(s.cache.v), ggml_nelements(s.cache.k));
    zelcor_session_free(session);
  }
  zelcor_model_free(model);
}

TEST(CanaryQwenSession, RefusesAModelOfAnotherArchitecture) {
  zelcor_model other;
  zelcor_session_params sp;
  zelcor_session_params_init(&sp);
  zelcor_session* session = nullptr;
  EXPECT_EQ(init_session(&other, &sp, &session), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(session, nullptr);
}

// The encoder's flash attention is off and the decoder's on, unless the environment says otherwise.
TEST(CanaryQwenSession, FlashFlagsFollowTheEnvironment) {
  LoadedModel m(fixture::make_canary_qwen_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  struct Case {
    const char* variable;
    bool encoder, decoder;
  };
  for (const Case& c : {Case{nullptr, false, true}, Case{"ZELCOR_NO_FLASH", false, false},
                        Case{"ZELCOR_FORCE_FLASH", true, true}}) {
    SCOPED_TRACE(c.variable != nullptr ? c.variable : "none");
    if (c.variable != nullptr) setenv(c.variable, "1", 1);
    zelcor_session_params sp;
    zelcor_session_params_init(&sp);
    zelcor_session* session = nullptr;
    const int status = zelcor_session_init(m.model, &sp, &session);
    if (c.variable != nullptr) unsetenv(c.variable);
    ASSERT_EQ(status, ZELCOR_OK);
    EXPECT_EQ(static_cast<const CanaryQwenSession*>(session)->encoder_flash, c.encoder);
    EXPECT_EQ(static_cast<const CanaryQwenSession*>(session)->decoder_flash, c.decoder);
    zelcor_session_free(session);
  }
}

}  // namespace
}  // namespace zelcor::canary_qwen::test
