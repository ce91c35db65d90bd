// Loading of "canary" files: the derived values, the special ids, the language tokens and the
// per-language table, the transcript-prefix feature, and every refusal with its message.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "canary_fixture.h"
#include "models/canary/canary_model.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::canary::test {
namespace {

using fixture::CanaryFixtureSpec;
using testkit::LoadedModel;
using testkit::LogCapture;

const CanaryModel& canary_of(const LoadedModel& m) { return *static_cast<const CanaryModel*>(m.model); }

std::vector<std::string> token_codes(const CanaryModel& model) {
  std::vector<std::string> codes;
  for (const LanguageToken& t : model.languages.tokens) codes.push_back(t.code + "=" + std::to_string(t.id));
  return codes;
}

TEST(CanaryLoad, DerivesVariantLimitsCapabilitiesAndSpecialIds) {
  LoadedModel m(fixture::make_canary_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const CanaryModel& model = canary_of(m);
  EXPECT_EQ(model.variant, "canary");
  EXPECT_EQ(model.caps.max_audio_ms, 400000);  // 5000 positions x 8 x 160 samples at 16 kHz
  EXPECT_DOUBLE_EQ(model.frame_ms, 80.0);
  EXPECT_TRUE(model.caps.supports_translate);
  EXPECT_EQ(model.caps.max_timestamp_kind, ZELCOR_TIMESTAMPS_NONE);
  EXPECT_EQ(model.eos, fixture::kEosId);
  EXPECT_EQ(model.special.startoftranscript, fixture::kStartOfTranscript);
  EXPECT_EQ(model.special.pad, fixture::kPad);
  EXPECT_EQ(model.special.translate, fixture::kTranslate);
  EXPECT_EQ(model.special.nospeech, -1);
  EXPECT_EQ(model.special.audioseparator, -1);
  EXPECT_EQ(zelcor_model_supports(m.model, ZELCOR_FEATURE_PNC), 1);
  EXPECT_EQ(zelcor_model_supports(m.model, ZELCOR_FEATURE_TRANSCRIPT_PREFIX), 1);
  EXPECT_EQ(zelcor_model_supports(m.model, ZELCOR_FEATURE_ITN), 0);
  ASSERT_NE(model.frontend, nullptr);
  EXPECT_EQ(model.frontend->config().window, "hann_symmetric");
  // The per-language table of the fixture's two sub-vocabularies.
  ASSERT_EQ(model.languages.vocabularies.size(), 2u);
  EXPECT_EQ(model.languages.vocabularies[1].code, "de");
  EXPECT_EQ(model.languages.vocabularies[1].offset, fixture::kDeOffset);
  EXPECT_EQ(model.languages.vocabularies[1].size, fixture::kLangSize);
}

TEST(CanaryLoad, EosFallsBackToEndOfTextAndVariantComesFromTheFile) {
  CanaryFixtureSpec spec;
  spec.eos = false;
  spec.special["endoftext_id"] = 15;
  spec.variant = "canary-tiny";
  LoadedModel m(fixture::make_canary_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_EQ(canary_of(m).eos, 15);
  EXPECT_EQ(canary_of(m).variant, "canary-tiny");
}

// A missing required id, a mistyped special id, language token or pair list refuses the file.
struct SpecialCase {
  const char* name;
  std::function<void(CanaryFixtureSpec&)> edit;
  const char* message;
};

void PrintTo(const SpecialCase& c, std::ostream* os) { *os << c.name; }

class SpecialIds : public ::testing::TestWithParam<SpecialCase> {};

TEST_P(SpecialIds, Refused) {
  const SpecialCase& c = GetParam();
  CanaryFixtureSpec spec;
  c.edit(spec);
  LogCapture log;
  EXPECT_EQ(testkit::load_status_of(fixture::make_canary_fixture(spec)), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains(c.message)) << c.message;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpecialIds,
    ::testing::Values(
        SpecialCase{"required_missing", [](auto& s) { s.special.erase("pad_id"); },
                    "canary: required special-token KV missing: stt.canary.special.pad_id"},
        SpecialCase{"required_wrong_type",
                    [](auto& s) { s.retyped = {"stt.canary.special.startoftranscript_id"}; },
                    "canary: special-token KV stt.canary.special.startoftranscript_id has wrong type"},
        SpecialCase{"optional_wrong_type", [](auto& s) { s.retyped = {"stt.canary.special.nodiarize_id"}; },
                    "canary: optional special-token KV stt.canary.special.nodiarize_id has wrong type"},
        SpecialCase{"language_token_wrong_type",
                    [](auto& s) { s.retyped = {"stt.canary.special.lang.de_id"}; },
                    "canary: stt.canary.special.lang.de_id wrong type"},
        SpecialCase{"pairs_wrong_type",
                    [](auto& s) {
                      s.retyped = {"stt.translation.pairs"};
                      s.translation_pairs = {{"en>de"}};
                    },
                    "canary: stt.translation.pairs wrong type"}),
    [](const auto& info) { return std::string(info.param.name); });

// The special-id readers take INT32 and UINT32 alike.
TEST(CanaryLoad, UnsignedSpecialIdsKeepTheirValues) {
  CanaryFixtureSpec spec;
  spec.u32_keys = {"startoftranscript_id", "pnc_id", "lang.en_id"};
  LoadedModel m(fixture::make_canary_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_EQ(canary_of(m).special.startoftranscript, fixture::kStartOfTranscript);
  EXPECT_EQ(canary_of(m).special.pnc, fixture::kPnc);
  EXPECT_EQ(canary_of(m).languages.tokens.front().id, fixture::kEn);
}

// Language tokens come from lang_codes then general.languages, each code once, in first-seen
// order; codes without a token are skipped.
TEST(CanaryLoad, LanguageTokensInFirstSeenOrder) {
  CanaryFixtureSpec spec;
  spec.general_languages = {{"fr", "en", "xx", "de"}};
  LoadedModel m(fixture::make_canary_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_EQ(token_codes(canary_of(m)), (std::vector<std::string>{"en=5", "de=6", "fr=7"}));

  spec.lang_codes.reset();
  spec.general_languages = {{"de", "fr"}};
  LoadedModel only_general(fixture::make_canary_fixture(spec));
  ASSERT_EQ(only_general.load_status, ZELCOR_OK);
  EXPECT_EQ(token_codes(canary_of(only_general)), (std::vector<std::string>{"de=6", "fr=7"}));
}

// The per-language table and the prefix feature: a table of unequal lengths is dropped silently,
// and then only one SentencePiece model still gives the feature; format "canary" never does.
struct TableCase {
  const char* name;
  std::function<void(CanaryFixtureSpec&)> edit;
  size_t vocabularies;
  bool prefix_feature;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class LanguageTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(LanguageTable, TableAndPrefixFeature) {
  const TableCase& c = GetParam();
  CanaryFixtureSpec spec;
  c.edit(spec);
  LoadedModel m(fixture::make_canary_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_EQ(canary_of(m).languages.vocabularies.size(), c.vocabularies);
  EXPECT_EQ(zelcor_model_supports(m.model, ZELCOR_FEATURE_TRANSCRIPT_PREFIX), c.prefix_feature ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LanguageTable,
    ::testing::Values(
        TableCase{"consistent", [](auto&) {}, 2, true},
        TableCase{"offsets_of_another_length", [](auto& s) { s.lang_offsets = {17}; }, 0, false},
        TableCase{"sizes_missing", [](auto& s) { s.omit = {"stt.canary.tokenizer.lang_sizes"}; }, 0, false},
        TableCase{"codes_wrong_type", [](auto& s) { s.retyped = {"stt.canary.tokenizer.lang_codes"}; }, 0,
                  false},
        TableCase{"single_sp", [](auto& s) { s.single_sp = true; }, 0, true},
        TableCase{"single_sp_without_table",
                  [](auto& s) {
                    s.single_sp = true;
                    s.lang_offsets = {17};
                  },
                  0, true},
        TableCase{"format_canary", [](auto& s) { s.prompt_format = "canary"; }, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every refusal at load, each with its message and status 4.
struct LoadRefusalCase {
  const char* name;
  std::function<void(CanaryFixtureSpec&)> edit;
  const char* message;
};

void PrintTo(const LoadRefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public ::testing::TestWithParam<LoadRefusalCase> {};

TEST_P(Refusals, RefusedWithStatus4) {
  const LoadRefusalCase& c = GetParam();
  CanaryFixtureSpec spec;
  c.edit(spec);
  LogCapture log;
  EXPECT_EQ(testkit::load_status_of(fixture::make_canary_fixture(spec)), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains(c.message)) << c.message;
}

INSTANTIATE_TEST_SUITE_P(
    Validation, Refusals,
    ::testing::Values(
        LoadRefusalCase{"encoder_zero", [](auto& s) { s.enc_n_layers = 0; },
                    "canary: encoder hparams must be positive"},
        LoadRefusalCase{"encoder_heads", [](auto& s) { s.enc_n_heads = 3; },
                    "canary: encoder d_model (16) not divisible by n_heads (3)"},
        LoadRefusalCase{"decoder_zero", [](auto& s) { s.dec_n_layers = 0; },
                    "canary: decoder hparams must be positive"},
        LoadRefusalCase{"decoder_heads", [](auto& s) { s.dec_n_heads = 5; },
                    "canary: decoder d_model (16) not divisible by n_heads (5)"},
        LoadRefusalCase{
            "activation", [](auto& s) { s.activation = "gelu"; },
            "canary: unsupported decoder activation \"gelu\" (only relu, silu, swish are implemented)"},
        LoadRefusalCase{"frontend_type", [](auto& s) { s.frontend_type = "fbank"; },
                    "canary: unsupported frontend type \"fbank\" (only \"mel\")"},
        LoadRefusalCase{"window", [](auto& s) { s.window = "hamming"; },
                    "canary: unsupported frontend window \"hamming\" (only \"hann\")"},
        LoadRefusalCase{"normalize", [](auto& s) { s.normalize = "all_features"; },
                    "canary: unsupported frontend normalize \"all_features\""},
        LoadRefusalCase{"n_fft", [](auto& s) { s.n_fft = 400; },
                    "canary: frontend n_fft (400) must be a power of 2"},
        LoadRefusalCase{"pad_mode", [](auto& s) { s.pad_mode = "edge"; },
                    "canary: unsupported frontend pad_mode \"edge\""},
        LoadRefusalCase{"prompt_format", [](auto& s) { s.prompt_format = "canary3"; },
                    "canary: unsupported prompt_format \"canary3\" (only \"canary\" and \"canary2\")"},
        LoadRefusalCase{"frontend_hop_zero", [](auto& s) { s.hop_length = 0; },
                    "canary: frontend dimensions must be positive"},
        LoadRefusalCase{"frontend_window_past_fft", [](auto& s) { s.win_length = 600; },
                    "canary: frontend win_length (600) > n_fft (512)"},
        LoadRefusalCase{
            "encoder_geometry", [](auto& s) { s.num_mels = 80; },
            "canary encoder: unsupported geometry subsampling_factor=8 num_mels=80 (only 8/128 implemented)"},
        LoadRefusalCase{"widths_without_projection", [](auto& s) { s.enc_d_model = 32; },
                    "canary: encoder d_model (32) differs from decoder d_model (16) and the file has no "
                    "encoder-decoder projection"},
        LoadRefusalCase{"vocab_size", [](auto& s) { s.vocab_size = 41; },
                    "canary: tokenizer vocab (40) != stt.canary.decoder.vocab_size (41)"},
        LoadRefusalCase{"no_eos",
                    [](auto& s) {
                      s.eos = false;
                      s.special["endoftext_id"] = -1;
                    },
                    "canary: GGUF tokenizer has no eos_token_id and no stt.canary.special.endoftext_id — "
                    "regenerate GGUF"},
        LoadRefusalCase{"embedding_missing", [](auto& s) { s.omit = {"dec.embed.token.weight"}; },
                    "canary: missing tensor \"dec.embed.token.weight\""},
        LoadRefusalCase{"projection_missing",
                    [](auto& s) {
                      s.encoder_decoder_proj = true;
                      s.omit = {"enc.proj.bias"};
                    },
                    "enc.proj.bias"},
        LoadRefusalCase{"head_missing", [](auto& s) { s.omit = {"dec.head.weight"}; }, "dec.head.weight"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CanaryLoad, TokenEmbeddingOfAnotherShapeIsRefused) {
  CanaryFixtureSpec spec;
  spec.omit = {"dec.embed.token.weight"};
  testkit::GgufFixture f = fixture::make_canary_fixture(spec);
  f.add_seeded_tensor("dec.embed.token.weight", GGML_TYPE_F32, {16, 39}, 5);
  LogCapture log;
  EXPECT_EQ(testkit::load_status_of(f), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("canary: dec.embed.token.weight shape [16,39] expected [16,40]"));
}

TEST(CanaryLoad, AProjectionLetsTheEncoderBeWiderThanTheDecoder) {
  CanaryFixtureSpec spec;
  spec.enc_d_model = 32;
  spec.enc_n_heads = 4;
  spec.encoder_decoder_proj = true;
  LoadedModel m(fixture::make_canary_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_NE(canary_of(m).weights.enc_proj_w, nullptr);
}

TEST(CanaryLoad, SessionsOnlyForCanaryModels) {
  LoadedModel m(fixture::make_canary_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  zelcor_model other;
  zelcor_session_params params{};
  params.struct_size = sizeof(params);
  zelcor_session* session = nullptr;
  EXPECT_EQ(init_canary_session(&other, &params, &session), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(session, nullptr);
}

}  // namespace
}  // namespace zelcor::canary::test
