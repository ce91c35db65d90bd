// Loading of "moss" files: the derived values, the vocabulary feature, the accepted weight types,
// the session's cache, and every refusal with its message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <ggml.h>

#include "models/moss/moss_model.h"
#include "moss_fixture.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::moss::test {
namespace {

using fixture::MossFixtureSpec;
using testkit::LoadedModel;
using testkit::LogCapture;

const MossModel& moss_model_of(const LoadedModel& m) { return *static_cast<const MossModel*>(m.model); }

bool supports(const LoadedModel& m, int feature) { return zelcor_model_supports(m.model, feature) == 1; }

TEST(MossLoad, DerivesVariantCapabilitiesPromptAndContextSizing) {
  const fixture::MossFixture fx = fixture::make_moss_fixture({});
  LoadedModel m(fx.file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const MossModel& model = moss_model_of(m);
  EXPECT_EQ(model.variant, "moss-transcribe-diarize");
  EXPECT_EQ(model.caps.native_sample_rate, 16000);
  EXPECT_EQ(model.caps.max_timestamp_kind, ZELCOR_TIMESTAMPS_SEGMENT);
  EXPECT_FALSE(model.caps.supports_translate);
  EXPECT_TRUE(supports(m, 3));
  EXPECT_TRUE(supports(m, ZELCOR_FEATURE_DIARIZATION));
  EXPECT_TRUE(supports(m, ZELCOR_FEATURE_VOCABULARY));
  EXPECT_FALSE(supports(m, ZELCOR_FEATURE_PNC));
  EXPECT_FALSE(supports(m, ZELCOR_FEATURE_INSTRUCT));

  const MossHparams& hp = model.hp;
  EXPECT_EQ(hp.prompt_prefix, fx.prefix);
  EXPECT_EQ(hp.prompt_suffix, fx.suffix);
  EXPECT_EQ(hp.digit_tokens, fx.digits);
  EXPECT_EQ(hp.instruction_head, fx.head);
  EXPECT_EQ(hp.instruction_tail, fx.tail);
  EXPECT_EQ(hp.prompt_instruction, "Transcribe the audio.");
  EXPECT_EQ(hp.audio_token_id, fx.tokens.id(fixture::kAudioPiece));
  EXPECT_FLOAT_EQ(hp.audio_tokens_per_second, 25.0f);
  EXPECT_EQ(hp.time_marker_every_seconds, 1);
  EXPECT_TRUE(hp.enable_time_marker);
  EXPECT_EQ(hp.n_samples, 16000);
  EXPECT_EQ(hp.n_vocab, 300);
  EXPECT_EQ(hp.eos_id, fx.tokens.id(fixture::kEosPiece));
  EXPECT_EQ(hp.bos_id, -1);
  EXPECT_EQ(model.chat_template, "");

  const ContextSizing& sizing = model.context_sizing;
  EXPECT_TRUE(sizing.present);
  EXPECT_EQ(sizing.max_context, 4096u);
  EXPECT_EQ(sizing.prompt_reserve, fx.prefix.size() + fx.suffix.size());
  EXPECT_EQ(sizing.output_reserve, 256u);
  EXPECT_DOUBLE_EQ(sizing.ms_per_audio_token, 40.0);         // 2 x 160 x 2 x 1000 / 16000
  EXPECT_EQ(sizing.kv_values_per_token, 2u * 8u * 2u * 2u);  // kv heads x head_dim x layers x (K, V)

  ASSERT_NE(model.frontend, nullptr);
  const MelFrontendConfig& fe = model.frontend->config();
  EXPECT_EQ(fe.window, "hann");
  EXPECT_EQ(fe.normalize, "global");
  EXPECT_EQ(fe.pad_mode, "reflect");
  EXPECT_EQ(fe.num_mels, 16);
  EXPECT_EQ(fe.n_fft, 400);
  EXPECT_TRUE(fe.window_table.empty());
  EXPECT_TRUE(fe.mel_filterbank.empty());
  EXPECT_GT(model.load_us, 0);
}

// The encoder may be narrower than the decoder: the adaptor takes merge x d_model values per token.
TEST(MossLoad, BindsEveryTensorAndPacksGateUp) {
  LoadedModel m(fixture::make_moss_fixture({}).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const MossWeights& w = moss_model_of(m).weights;
  ASSERT_EQ(w.enc_layers.size(), 2u);
  EXPECT_EQ(w.enc_layers[1].k_w->ne[0], 16);
  EXPECT_EQ(w.adaptor_fc1_w->ne[0], 32);
  EXPECT_EQ(w.adaptor_fc1_w->ne[1], 32);
  ASSERT_NE(w.adaptor_norm_b, nullptr);
  ASSERT_EQ(w.decoder.layers.size(), 2u);
  EXPECT_EQ(w.decoder.output, nullptr);
  EXPECT_EQ(w.decoder.head(), w.decoder.token_embd);
  for (const DecoderLayerWeights& l : w.decoder.layers) {
    ASSERT_NE(l.q_norm, nullptr);
    ASSERT_NE(l.k_norm, nullptr);
    ASSERT_NE(l.gate_up, nullptr);
    EXPECT_EQ(l.gate_up->ne[0], 32);
    EXPECT_EQ(l.gate_up->ne[1], 2 * 64);
  }
}

TEST(MossLoad, VariantComesFromTheFileUnlessEmpty) {
  struct Case {
    std::optional<std::string> written;
    const char* variant;
  };
  for (const Case& c : {Case{std::nullopt, "moss-transcribe-diarize"}, Case{"", "moss-transcribe-diarize"},
                        Case{"moss-small", "moss-small"}}) {
    MossFixtureSpec spec;
    spec.variant = c.written;
    LoadedModel m(fixture::make_moss_fixture(spec).file);
    ASSERT_EQ(m.load_status, ZELCOR_OK);
    EXPECT_EQ(moss_model_of(m).variant, c.variant);
  }
}

TEST(MossLoad, OptionalKeysTakeTheirValues) {
  MossFixtureSpec spec;
  spec.enable_time_marker = false;
  spec.tie_word_embeddings = true;
  spec.chat_template = "{{ messages }}";
  spec.dec_hidden_act = "swish";
  spec.n_samples.reset();
  spec.max_source_positions = 1500;  // the 30 s chunk without n_samples
  LoadedModel m(fixture::make_moss_fixture(spec).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_FALSE(moss_model_of(m).hp.enable_time_marker);
  EXPECT_EQ(moss_model_of(m).hp.n_samples, 0);
  EXPECT_EQ(moss_model_of(m).chat_template, "{{ messages }}");
}

// Vocabulary terms are offered only when head + encode(instruction) + tail rebuilds the suffix.
struct MossVocabularyCase {
  const char* name;
  std::function<void(MossFixtureSpec&)> edit;
  bool instruction_kept;
};

void PrintTo(const MossVocabularyCase& c, std::ostream* os) { *os << c.name; }

class MossVocabularyFeature : public ::testing::TestWithParam<MossVocabularyCase> {};

TEST_P(MossVocabularyFeature, LoadsWithoutTheFeature) {
  const MossVocabularyCase& c = GetParam();
  MossFixtureSpec spec;
  c.edit(spec);
  LoadedModel m(fixture::make_moss_fixture(spec).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_FALSE(supports(m, ZELCOR_FEATURE_VOCABULARY));
  EXPECT_TRUE(supports(m, ZELCOR_FEATURE_DIARIZATION));
  const MossHparams& hp = moss_model_of(m).hp;
  if (c.instruction_kept) {
    EXPECT_FALSE(hp.instruction_head.empty());
  } else {
    EXPECT_EQ(hp.prompt_instruction, "");
    EXPECT_TRUE(hp.instruction_head.empty());
    EXPECT_TRUE(hp.instruction_tail.empty());
  }
  EXPECT_FALSE(moss_model_of(m).hp.prompt_suffix.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, MossVocabularyFeature,
    ::testing::Values(
        MossVocabularyCase{"no_tail", [](auto& s) { s.omit = {"stt.moss.prompt_instruction_tail_tokens"}; },
                           false},
        MossVocabularyCase{"no_head", [](auto& s) { s.omit = {"stt.moss.prompt_instruction_head_tokens"}; },
                           false},
        MossVocabularyCase{"tail_mistyped",
                           [](auto& s) { s.u32_arrays = {"stt.moss.prompt_instruction_tail_tokens"}; },
                           false},
        MossVocabularyCase{"head_mistyped",
                           [](auto& s) { s.retyped = {"stt.moss.prompt_instruction_head_tokens"}; }, false},
        MossVocabularyCase{"instruction_mistyped",
                           [](auto& s) { s.retyped = {"stt.moss.prompt_instruction"}; }, false},
        MossVocabularyCase{"no_instruction", [](auto& s) { s.omit = {"stt.moss.prompt_instruction"}; }, true},
        MossVocabularyCase{"suffix_one_id_off",
                           [](auto& s) {
                             const fixture::MossFixture base = fixture::make_moss_fixture({});
                             std::vector<int32_t> suffix = base.suffix;
                             suffix.back() = base.tokens.id(" Hi");
                             s.suffix = suffix;
                           },
                           true},
        MossVocabularyCase{"suffix_one_id_longer",
                           [](auto& s) {
                             const fixture::MossFixture base = fixture::make_moss_fixture({});
                             std::vector<int32_t> suffix = base.suffix;
                             suffix.push_back(base.tokens.id("\n"));
                             s.suffix = suffix;
                           },
                           true},
        MossVocabularyCase{"instruction_other_words", [](auto& s) { s.instruction = "Transcribe the audio"; },
                           true},
        MossVocabularyCase{"instruction_not_utf8", [](auto& s) { s.instruction = "Transcribe \xff"; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Every weight type the catalogue ships loads, and the matrices keep the type they are stored in.
struct MossTypeCase {
  const char* name;
  ggml_type matrix_type;
  ggml_type embedding_type;
  bool wide;  // widths of 256 for the K-quants' blocks
};

void PrintTo(const MossTypeCase& c, std::ostream* os) { *os << c.name; }

class MossWeightTypes : public ::testing::TestWithParam<MossTypeCase> {};

MossFixtureSpec wide_spec() {
  MossFixtureSpec spec;
  spec.enc_n_layers = 1;
  spec.enc_d_model = 256;
  spec.enc_ffn_dim = 256;
  spec.max_source_positions = 50;
  spec.decoder = {256, 256, 1, {4, 2, 64, 4096, 1e-6f, 10000.0f}};
  return spec;
}

TEST_P(MossWeightTypes, LoadAsStored) {
  const MossTypeCase& c = GetParam();
  MossFixtureSpec spec = c.wide ? wide_spec() : MossFixtureSpec{};
  if (!c.wide && c.matrix_type == GGML_TYPE_Q8_0) {
    spec.enc_d_model = 32;  // whole blocks of 32 in every encoder row
  }
  spec.matrix_type = c.matrix_type;
  spec.embedding_type = c.embedding_type;
  spec.conv_type = GGML_TYPE_F16;
  LoadedModel m(fixture::make_moss_fixture(spec).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const MossWeights& w = moss_model_of(m).weights;
  EXPECT_EQ(w.conv1_w->type, GGML_TYPE_F16);
  EXPECT_EQ(w.enc_layers[0].fc1_w->type, c.matrix_type);
  EXPECT_EQ(w.adaptor_fc2_w->type, c.matrix_type);
  EXPECT_EQ(w.decoder.token_embd->type, c.embedding_type);
  const DecoderLayerWeights& l = w.decoder.layers[0];
  EXPECT_EQ(l.wo->type, c.matrix_type);
  EXPECT_EQ(l.gate_up->type, c.matrix_type);
}

INSTANTIATE_TEST_SUITE_P(Table, MossWeightTypes,
                         ::testing::Values(MossTypeCase{"f32", GGML_TYPE_F32, GGML_TYPE_F32, false},
                                           MossTypeCase{"f16", GGML_TYPE_F16, GGML_TYPE_F16, false},
                                           MossTypeCase{"bf16", GGML_TYPE_BF16, GGML_TYPE_Q4_0, false},
                                           MossTypeCase{"q8_0", GGML_TYPE_Q8_0, GGML_TYPE_Q8_0, false},
                                           MossTypeCase{"q4_k", GGML_TYPE_Q4_K, GGML_TYPE_Q4_K, true},
                                           MossTypeCase{"q5_k", GGML_TYPE_Q5_K, GGML_TYPE_Q6_K, true},
                                           MossTypeCase{"q6_k", GGML_TYPE_Q6_K, GGML_TYPE_Q5_K, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MossRefusalCase {
  const char* name;
  std::function<void(MossFixtureSpec&)> edit;
  const char* message;
  const char* absent = nullptr;  // a text no log line may hold
};

void PrintTo(const MossRefusalCase& c, std::ostream* os) { *os << c.name; }

class MossRefusals : public ::testing::TestWithParam<MossRefusalCase> {};

TEST_P(MossRefusals, FailTheLoadWithTheirMessage) {
  const MossRefusalCase& c = GetParam();
  MossFixtureSpec spec;
  c.edit(spec);
  LogCapture log;
  EXPECT_EQ(testkit::load_status_of(fixture::make_moss_fixture(spec).file), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains(c.message)) << c.message;
  if (c.absent != nullptr) {
    EXPECT_FALSE(log.contains(c.absent)) << c.absent;
  }
}

std::vector<int32_t> nine_digits() {
  std::vector<int32_t> digits = fixture::make_moss_fixture({}).digits;
  digits.pop_back();
  return digits;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MossRefusals,
    ::testing::Values(
        // The front end's type is missing too: the digit check comes before any front-end key.
        MossRefusalCase{"nine_digits",
                        [](auto& s) {
                          s.digits = nine_digits();
                          s.omit = {"stt.frontend.type"};
                        },
                        "moss: stt.moss.digit_tokens must have 10 entries, got 9", "stt.frontend"},
        MossRefusalCase{"prefix_missing", [](auto& s) { s.omit = {"stt.moss.prompt_prefix_tokens"}; },
                        "moss: missing required KV stt.moss.prompt_prefix_tokens"},
        MossRefusalCase{"prefix_string", [](auto& s) { s.retyped = {"stt.moss.prompt_prefix_tokens"}; },
                        "moss: KV stt.moss.prompt_prefix_tokens has wrong type (want i32 array)"},
        MossRefusalCase{"suffix_unsigned", [](auto& s) { s.u32_arrays = {"stt.moss.prompt_suffix_tokens"}; },
                        "moss: KV stt.moss.prompt_suffix_tokens has wrong type (want i32 array)"},
        MossRefusalCase{"suffix_empty", [](auto& s) { s.suffix = std::vector<int32_t>{}; },
                        "moss: KV stt.moss.prompt_suffix_tokens is an empty array"},
        MossRefusalCase{"digits_missing", [](auto& s) { s.omit = {"stt.moss.digit_tokens"}; },
                        "moss: missing required KV stt.moss.digit_tokens"},
        MossRefusalCase{"digits_empty", [](auto& s) { s.digits = std::vector<int32_t>{}; },
                        "moss: KV stt.moss.digit_tokens is an empty array"},
        MossRefusalCase{
            "tie_false", [](auto& s) { s.tie_word_embeddings = false; },
            "moss: decoder.tie_word_embeddings=false is not supported (graph assumes tied lm_head)"},
        MossRefusalCase{"tie_mistyped",
                        [](auto& s) {
                          s.tie_word_embeddings = true;
                          s.retyped = {"stt.moss.decoder.tie_word_embeddings"};
                        },
                        "moss: optional KV \"stt.moss.decoder.tie_word_embeddings\" has wrong type"},
        MossRefusalCase{"n_samples_float", [](auto& s) { s.float_keys = {"stt.frontend.n_samples"}; },
                        "moss: \"stt.frontend.n_samples\" has wrong type"},
        MossRefusalCase{"required_f32_missing",
                        [](auto& s) { s.omit = {"stt.moss.audio_tokens_per_second"}; },
                        "moss: required KV \"stt.moss.audio_tokens_per_second\" missing or wrong type"},
        MossRefusalCase{"required_u32_as_float", [](auto& s) { s.float_keys = {"stt.moss.audio_token_id"}; },
                        "moss: required KV \"stt.moss.audio_token_id\" missing or wrong type"},
        MossRefusalCase{"time_marker_switch_mistyped",
                        [](auto& s) {
                          s.enable_time_marker = true;
                          s.retyped = {"stt.moss.enable_time_marker"};
                        },
                        "moss: optional KV \"stt.moss.enable_time_marker\" has wrong type"},
        MossRefusalCase{"chat_template_mistyped",
                        [](auto& s) {
                          s.chat_template = "{{ messages }}";
                          s.retyped = {"tokenizer.chat_template"};
                        },
                        "moss: optional KV \"tokenizer.chat_template\" has wrong type"},
        MossRefusalCase{"encoder_heads_zero",
                        [](auto& s) {
                          s.u32_keys = {{"stt.moss.encoder.n_heads", 0}};
                        },
                        "moss: encoder hparams must be positive"},
        MossRefusalCase{"encoder_heads_do_not_divide", [](auto& s) { s.enc_n_heads = 3; },
                        "moss: encoder d_model (16) not divisible by n_heads (3)"},
        MossRefusalCase{"encoder_relu", [](auto& s) { s.enc_activation = "relu"; },
                        "moss: unsupported encoder activation \"relu\" (only gelu)"},
        // The width the adaptor's graph feeds it is merge x encoder d_model, not merge x hidden.
        MossRefusalCase{"adaptor_input_is_hidden_times_merge",
                        [](auto& s) {
                          s.u32_keys = {{"stt.moss.adaptor.input_dim", 64}};
                        },
                        "moss: adaptor_input_dim (64) != enc_d_model (16) * merge (2)"},
        MossRefusalCase{"merge_zero",
                        [](auto& s) {
                          s.u32_keys = {{"stt.moss.audio_merge_size", 0}};
                        },
                        "moss: adaptor_input_dim (32) != enc_d_model (16) * merge (0)"},
        MossRefusalCase{"decoder_kv_heads_zero",
                        [](auto& s) {
                          s.u32_keys = {{"stt.moss.decoder.n_kv_heads", 0}};
                        },
                        "moss: decoder hparams must be positive"},
        MossRefusalCase{"kv_heads_do_not_divide",
                        [](auto& s) {
                          s.u32_keys = {{"stt.moss.decoder.n_kv_heads", 3}};
                        },
                        "moss: n_heads (4) not divisible by n_kv_heads (3)"},
        MossRefusalCase{"decoder_gelu", [](auto& s) { s.dec_hidden_act = "gelu"; },
                        "moss: unsupported decoder hidden_act \"gelu\" (only silu/swish)"},
        MossRefusalCase{"frontend_fbank", [](auto& s) { s.frontend_type = "fbank"; },
                        "moss: unsupported frontend type \"fbank\""},
        MossRefusalCase{"vocab_size_differs",
                        [](auto& s) {
                          s.u32_keys = {{"stt.moss.decoder.vocab_size", 299}};
                        },
                        "moss: tokenizer vocab (300) != decoder vocab_size (299)"},
        MossRefusalCase{"no_eos", [](auto& s) { s.eos = false; }, "moss: GGUF tokenizer has no eos_token_id"},
        MossRefusalCase{"embedding_missing", [](auto& s) { s.omit = {"dec.token_embd.weight"}; },
                        "moss: missing tensor \"dec.token_embd.weight\""},
        MossRefusalCase{"embedding_shape",
                        [](auto& s) {
                          s.tensor_shapes = {{"dec.token_embd.weight", {32, 299}}};
                        },
                        "moss: dec.token_embd.weight shape [32,299], expected [32,300]"},
        MossRefusalCase{"embedding_rank",
                        [](auto& s) {
                          s.tensor_shapes = {{"dec.token_embd.weight", {32, 300, 2}}};
                        },
                        "moss: dec.token_embd.weight shape [32,300], expected [32,300]"},
        MossRefusalCase{"gate_up_types_differ",
                        [](auto& s) {
                          s.tensor_types = {{"dec.blocks.1.ffn.up.weight", GGML_TYPE_F16}};
                        },
                        "moss: ffn gate/up dtype mismatch at layer 1"},
        MossRefusalCase{"q_norm_missing", [](auto& s) { s.omit = {"dec.blocks.0.attn.q_norm.weight"}; },
                        "moss: missing tensor \"dec.blocks.0.attn.q_norm.weight\""},
        MossRefusalCase{"encoder_key_missing", [](auto& s) { s.omit = {"enc.blocks.1.attn.k.weight"}; },
                        "moss: missing tensor \"enc.blocks.1.attn.k.weight\""},
        MossRefusalCase{"final_norm_missing", [](auto& s) { s.omit = {"enc.final_norm.bias"}; },
                        "moss: missing tensor \"enc.final_norm.bias\""},
        MossRefusalCase{"adaptor_fc1_shape",
                        [](auto& s) {
                          s.tensor_shapes = {{"adaptor.fc1.weight", {64, 32}}};
                        },
                        "moss: tensor \"adaptor.fc1.weight\" shape mismatch: expected ne[0]=32, got 64"},
        MossRefusalCase{"conv_kernel_bf16",
                        [](auto& s) {
                          s.tensor_types = {{"enc.conv.0.weight", GGML_TYPE_BF16}};
                        },
                        "moss: tensor \"enc.conv.0.weight\" type mismatch"},
        MossRefusalCase{"pos_emb_rows",
                        [](auto& s) {
                          s.tensor_shapes = {{"enc.pos_emb.weight", {16, 40}}};
                        },
                        "moss: tensor \"enc.pos_emb.weight\" shape mismatch: expected ne[1]=50, got 40"}),
    [](const auto& info) { return std::string(info.param.name); });

// The optional front-end tables replace the computed ones; one of the wrong size refuses the file.
TEST(MossLoad, FrontEndTablesFromTheFile) {
  MossFixtureSpec spec;
  spec.frontend_tables = true;
  const fixture::MossFixture fx = fixture::make_moss_fixture(spec);
  LoadedModel m(fx.file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_EQ(moss_model_of(m).frontend->config().window_table, fx.values.at("frontend.window"));
  EXPECT_EQ(moss_model_of(m).frontend->config().mel_filterbank, fx.values.at("frontend.mel_filterbank"));

  testkit::GgufFixture file = fixture::make_moss_fixture({}).file;
  file.add_tensor("frontend.window", GGML_TYPE_F32, {399}, std::vector<float>(399, 1.0f));
  LogCapture log;
  EXPECT_EQ(testkit::load_status_of(file), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("moss: tensor \"frontend.window\" has 399 elements, expected 400"));
}

// Without the rate, hop or context the block stays absent and the file still loads.
TEST(MossLoad, ContextSizingNeedsItsInputs) {
  MossFixtureSpec spec;
  spec.decoder.hp.rope_n_ctx_orig = 0;
  LoadedModel m(fixture::make_moss_fixture(spec).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_FALSE(moss_model_of(m).context_sizing.present);
}

// The first cache has 2048 positions whatever n_ctx asks; KV type 1 makes it F32.
TEST(MossSession, CacheTypeAndSizeFollowTheParameters) {
  LoadedModel m(fixture::make_moss_fixture({}).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  struct Case {
    int32_t kv_type;
    size_t struct_size;
    int32_t n_ctx;
    ggml_type cache_type;
    int32_t session_n_ctx;
  };
  for (const Case& c : {Case{0, sizeof(zelcor_session_params), 100000, GGML_TYPE_F16, 100000},
                        Case{1, sizeof(zelcor_session_params), 100000, GGML_TYPE_F32, 100000},
                        Case{1, 16, 3000, GGML_TYPE_F32, 0}}) {
    SCOPED_TRACE(testing::Message() << c.kv_type << " " << c.struct_size);
    zelcor_session_params sp;
    zelcor_session_params_init(&sp);
    sp.struct_size = c.struct_size;
    sp.kv_cache_type = c.kv_type;
    sp.n_ctx = c.n_ctx;
    zelcor_session* session = nullptr;
    ASSERT_EQ(zelcor_session_init(m.model, &sp, &session), ZELCOR_OK);
    const auto& s = *static_cast<const MossSession*>(session);
    EXPECT_EQ(s.n_ctx, c.session_n_ctx);
    ASSERT_NE(s.kv.k, nullptr);
    EXPECT_EQ(s.kv.k->type, c.cache_type);
    EXPECT_EQ(s.kv.n_ctx, 2048);
    EXPECT_EQ(ggml_nelements(s.kv.k), int64_t{2048} * 2 * 8 * 2);
    EXPECT_EQ(ggml_nelements(s.kv.v), ggml_nelements(s.kv.k));
    EXPECT_EQ(s.kv_batched.k, nullptr);
    zelcor_session_free(session);
  }
}

TEST(MossSession, RefusesAModelOfAnotherArchitecture) {
  zelcor_model other;
  zelcor_session_params sp;
  zelcor_session_params_init(&sp);
  zelcor_session* session = nullptr;
  EXPECT_EQ(init_session(&other, &sp, &session), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(session, nullptr);
}

TEST(MossSession, FlashFlagsFollowTheEnvironment) {
  LoadedModel m(fixture::make_moss_fixture({}).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  struct Case {
    const char* variable;
    bool flash;
  };
  for (const Case& c : {Case{nullptr, true}, Case{"ZELCOR_NO_FLASH", false}}) {
    SCOPED_TRACE(c.variable != nullptr ? c.variable : "none");
    if (c.variable != nullptr) setenv(c.variable, "1", 1);
    zelcor_session_params sp;
    zelcor_session_params_init(&sp);
    zelcor_session* session = nullptr;
    const int status = zelcor_session_init(m.model, &sp, &session);
    if (c.variable != nullptr) unsetenv(c.variable);
    ASSERT_EQ(status, ZELCOR_OK);
    EXPECT_EQ(static_cast<const MossSession*>(session)->encoder_use_flash, c.flash);
    EXPECT_EQ(static_cast<const MossSession*>(session)->decoder_use_flash, c.flash);
    zelcor_session_free(session);
  }
}

}  // namespace
}  // namespace zelcor::moss::test
