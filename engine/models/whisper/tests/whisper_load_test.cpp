// Loading of "whisper" files: the loaded model, every key and validation refusal with its
// message, the front-end tables, the language tokens and the session switches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "models/whisper/whisper_model.h"
#include "testkit/loaded_model.h"
#include "whisper_fixture.h"
#include "zelcor.h"

namespace zelcor::whisper::test {
namespace {

using fixture::WhisperFixtureSpec;
using testkit::GgufFixture;
using testkit::LoadedModel;
using testkit::LogCapture;

const WhisperModel& whisper(const LoadedModel& m) { return *static_cast<const WhisperModel*>(m.model); }

TEST(WhisperLoad, LoadsTheTinyModelWithItsVocabularyAndCapabilities) {
  WhisperFixtureSpec spec;
  spec.pre = "qwen2";
  LoadedModel m(fixture::make_whisper_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const WhisperModel& model = whisper(m);
  EXPECT_EQ(model.variant, "whisper");
  EXPECT_EQ(model.vocab.pre, "gpt2");
  EXPECT_EQ(model.vocab.pieces.size(), static_cast<size_t>(fixture::kVocabSize));
  EXPECT_EQ(model.vocab.token_to_id("<|30.00|>"), fixture::kVocabSize - 1);
  EXPECT_EQ(model.hp.sot_token_id, fixture::kSot);
  EXPECT_EQ(model.hp.prev_sot_token_id, fixture::kPrevSot);
  EXPECT_EQ(model.hp.begin_suppress_tokens, (std::vector<int32_t>{220, fixture::kEot}));
  EXPECT_EQ(model.weights.enc_blocks.size(), 2u);
  EXPECT_EQ(model.weights.dec_blocks.size(), 2u);
  EXPECT_EQ(model.backend_name, "CPU");

  for (unsigned bit : {0u, 1u, 2u, 3u, unsigned{ZELCOR_FEATURE_VOCABULARY}, unsigned{ZELCOR_FEATURE_CONTEXT_PROMPT},
                       unsigned{ZELCOR_FEATURE_TRANSCRIPT_PREFIX}})
    EXPECT_EQ(zelcor_model_supports(m.model, bit), 1) << bit;
  for (zelcor_feature bit : {ZELCOR_FEATURE_PNC, ZELCOR_FEATURE_ITN, ZELCOR_FEATURE_DIARIZATION, ZELCOR_FEATURE_INSTRUCT})
    EXPECT_EQ(zelcor_model_supports(m.model, bit), 0) << bit;
  EXPECT_EQ(model.caps.native_sample_rate, 16000);
  EXPECT_TRUE(model.caps.supports_language_detect);
  EXPECT_TRUE(model.caps.supports_translate);
  EXPECT_EQ(model.caps.max_timestamp_kind, ZELCOR_TIMESTAMPS_SEGMENT);

  EXPECT_EQ(model.language_codes, (std::vector<std::string>{"en", "de", "fr"}));
  EXPECT_EQ(model.language_tokens,
            (std::vector<int32_t>{fixture::kFirstLanguage, fixture::kFirstLanguage + 2, fixture::kFirstLanguage + 6}));

  ASSERT_NE(model.frontend, nullptr);
  const MelFrontendConfig& fe = model.frontend->config();
  EXPECT_EQ(fe.n_fft, 400);
  EXPECT_EQ(fe.win_length, 400);
  EXPECT_EQ(fe.num_mels, 80);
  EXPECT_EQ(fe.window, "hann_periodic");
  EXPECT_EQ(fe.normalize, "per_utterance");
  EXPECT_EQ(fe.pre_emphasis, 0.0f);
  EXPECT_EQ(fe.mel_filterbank.size(), 80u * 201u);
  EXPECT_EQ(fe.window_table.size(), 400u);
  ASSERT_NE(m.session, nullptr);
}

TEST(WhisperLoad, FileValuesReplaceTheDefaults) {
  WhisperFixtureSpec spec;
  spec.variant = "tiny";
  spec.window = "hann";
  spec.omit = {"stt.whisper.sot_token_id", "stt.whisper.decoder_start_token_id", "stt.whisper.suppress_tokens"};
  GgufFixture f = fixture::make_whisper_fixture(spec);
  f.set_u32("stt.whisper.decoder_start_token_id", 50001);
  LoadedModel m(f);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_EQ(whisper(m).variant, "tiny");
  EXPECT_EQ(whisper(m).hp.sot_token_id, 50001);  // the decoder start id
  EXPECT_TRUE(whisper(m).hp.suppress_tokens.empty());
  EXPECT_EQ(whisper(m).frontend->config().window, "hann");
}

struct KeyCase {
  const char* name;
  std::string key;                             // left out of the recipe
  std::function<void(GgufFixture&)> rewrite;  // writes it back with another type, or nothing
  std::string message;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

std::string required(const std::string& key) {
  return "whisper: required KV \"" + key + "\" missing or wrong type";
}

KeyCase missing(const char* name, const std::string& key) { return {name, key, nullptr, required(key)}; }

class KeyRefusal : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyRefusal, FailsWithStatus4AndTheMessage) {
  const KeyCase& c = GetParam();
  WhisperFixtureSpec spec;
  spec.omit = {c.key};
  GgufFixture f = fixture::make_whisper_fixture(spec);
  if (c.rewrite) c.rewrite(f);
  LogCapture log;
  LoadedModel m(f);
  EXPECT_EQ(m.load_status, ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(m.model, nullptr);
  EXPECT_TRUE(log.contains(c.message)) << "expected: " << c.message;
}

const KeyCase kKeyCases[] = {
    missing("encoder_layers", "stt.whisper.encoder.n_layers"),
    missing("encoder_positions", "stt.whisper.encoder.max_source_positions"),
    missing("encoder_activation", "stt.whisper.encoder.activation"),
    missing("decoder_vocab", "stt.whisper.decoder.vocab_size"),
    missing("no_timestamps", "stt.whisper.no_timestamps_token_id"),
    missing("frontend_type", "stt.frontend.type"),
    missing("hop", "stt.frontend.hop_length"),
    missing("normalize", "stt.frontend.normalize"),
    {"decoder_start_as_int32", "stt.whisper.decoder_start_token_id",
     [](GgufFixture& f) { f.set_i32("stt.whisper.decoder_start_token_id", 50258); },
     required("stt.whisper.decoder_start_token_id")},
    {"heads_as_string", "stt.whisper.decoder.n_heads",
     [](GgufFixture& f) { f.set_str("stt.whisper.decoder.n_heads", "2"); }, required("stt.whisper.decoder.n_heads")},
    {"sot_as_string", "stt.whisper.sot_token_id", [](GgufFixture& f) { f.set_str("stt.whisper.sot_token_id", "x"); },
     "whisper: KV stt.whisper.sot_token_id has wrong type"},
    {"suppress_as_floats", "stt.whisper.suppress_tokens",
     [](GgufFixture& f) { f.set_f32_array("stt.whisper.suppress_tokens", {1.0f}); },
     "whisper: KV stt.whisper.suppress_tokens has wrong type (expected int32 array)"},
    {"dither_as_u32", "stt.frontend.dither", [](GgufFixture& f) { f.set_u32("stt.frontend.dither", 0); },
     "whisper: KV stt.frontend.dither has wrong type"},
    {"center_as_string", "stt.frontend.center", [](GgufFixture& f) { f.set_str("stt.frontend.center", "yes"); },
     "whisper: optional KV \"stt.frontend.center\" has wrong type"},
    {"tie_as_u32", "stt.whisper.decoder.tie_word_embeddings",
     [](GgufFixture& f) { f.set_u32("stt.whisper.decoder.tie_word_embeddings", 1); },
     "whisper: optional KV \"stt.whisper.decoder.tie_word_embeddings\" has wrong type"},
    {"timestamps_capability_as_u32", "stt.capability.timestamps",
     [](GgufFixture& f) { f.set_u32("stt.capability.timestamps", 1); },
     "whisper: optional KV \"stt.capability.timestamps\" has wrong type"},
};

INSTANTIATE_TEST_SUITE_P(Keys, KeyRefusal, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A valid record: the fixture's values.
WhisperHParams valid_hparams() {
  WhisperHParams hp;
  hp.enc_n_layers = hp.dec_n_layers = 2;
  hp.enc_d_model = hp.dec_d_model = 16;
  hp.enc_n_heads = hp.dec_n_heads = 2;
  hp.enc_ffn_dim = hp.dec_ffn_dim = 32;
  hp.num_mel_bins = hp.fe_num_mels = 80;
  hp.max_source_positions = 1500;
  hp.max_target_positions = 448;
  hp.vocab_size = fixture::kVocabSize;
  hp.enc_activation = hp.dec_activation = "gelu";
  hp.decoder_start_token_id = fixture::kSot;
  hp.no_timestamps_token_id = fixture::kNoTimestamps;
  hp.fe_type = "mel";
  hp.fe_sample_rate = 16000;
  hp.fe_n_fft = hp.fe_win_length = 400;
  hp.fe_hop_length = 160;
  hp.fe_window = "hann_periodic";
  hp.fe_normalize = "whisper_logmel";
  return hp;
}

struct ValidationCase {
  const char* name;
  std::function<void(WhisperHParams&)> edit;
  std::string message;  // empty: accepted
};

void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.name; }

class Validation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(Validation, OneChangedValue) {
  const ValidationCase& c = GetParam();
  WhisperHParams hp = valid_hparams();
  c.edit(hp);
  LogCapture log;
  if (c.message.empty()) {
    EXPECT_EQ(validate_whisper_hparams(hp), ZELCOR_OK);
    return;
  }
  EXPECT_EQ(validate_whisper_hparams(hp), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains(c.message)) << "expected: " << c.message;
}

const ValidationCase kValidationCases[] = {
    {"enc_positions_zero", [](auto& h) { h.max_source_positions = 0; }, "whisper: encoder hparams must be positive"},
    {"enc_negative_layers", [](auto& h) { h.enc_n_layers = -2; }, "whisper: encoder hparams must be positive"},
    {"enc_384_6_heads", [](auto& h) { h.enc_d_model = h.dec_d_model = 384; h.enc_n_heads = h.dec_n_heads = 6; }, ""},
    {"enc_384_5_heads", [](auto& h) { h.enc_d_model = h.dec_d_model = 384; h.enc_n_heads = 5; },
     "whisper: encoder d_model (384) not divisible by n_heads (5)"},
    {"dec_vocab_zero", [](auto& h) { h.vocab_size = 0; }, "whisper: decoder hparams must be positive"},
    {"dec_heads", [](auto& h) { h.dec_n_heads = 3; }, "whisper: decoder d_model (16) not divisible by n_heads (3)"},
    {"widths_differ", [](auto& h) { h.enc_d_model = 32; },
     "whisper: encoder d_model (32) != decoder d_model (16); cross-attention would mismatch"},
    {"activation", [](auto& h) { h.dec_activation = "relu"; },
     "whisper: only \"gelu\" activation is supported (enc=\"gelu\", dec=\"relu\")"},
    {"untied", [](auto& h) { h.tie_word_embeddings = false; },
     "whisper: stt.whisper.decoder.tie_word_embeddings=false is not supported"},
    {"scaled", [](auto& h) { h.scale_embedding = true; },
     "whisper: stt.whisper.decoder.scale_embedding=true is not supported"},
    {"no_timestamps_unset", [](auto& h) { h.no_timestamps_token_id = -1; },
     "whisper: decoder_start_token_id / no_timestamps_token_id must be set"},
    {"sot_past_vocabulary", [](auto& h) { h.decoder_start_token_id = fixture::kVocabSize; },
     "whisper: decoder_start_token_id (51865) is outside the vocabulary (51865 ids)"},
    {"no_timestamps_past_vocabulary", [](auto& h) { h.no_timestamps_token_id = 70000; },
     "whisper: no_timestamps_token_id (70000) is outside the vocabulary (51865 ids)"},
    {"transcribe_past_vocabulary", [](auto& h) { h.transcribe_token_id = 51900; },
     "whisper: transcribe_token_id (51900) is outside the vocabulary (51865 ids)"},
    {"translate_negative", [](auto& h) { h.translate_token_id = -7; },
     "whisper: translate_token_id (-7) is outside the vocabulary (51865 ids)"},
    {"prev_sot_past_vocabulary", [](auto& h) { h.prev_sot_token_id = 51865; },
     "whisper: prev_sot_token_id (51865) is outside the vocabulary (51865 ids)"},
    {"optional_ids_absent", [](auto& h) { h.transcribe_token_id = h.translate_token_id = h.prev_sot_token_id = -1; },
     ""},
    {"last_row", [](auto& h) { h.prev_sot_token_id = fixture::kVocabSize - 1; }, ""},
    {"hop_zero", [](auto& h) { h.fe_hop_length = 0; }, "whisper: frontend dimensions must be positive"},
    {"window_at_cap", [](auto& h) { h.fe_n_samples = h.fe_nb_max_frames = 1 << 24; }, ""},
    {"window_samples_past_cap", [](auto& h) { h.fe_n_samples = (1 << 24) + 1; },
     "whisper: stt.frontend.n_samples=16777217 is more than the largest audio window"},
    {"window_frames_past_cap", [](auto& h) { h.fe_nb_max_frames = (1 << 24) + 1; },
     "whisper: stt.frontend.nb_max_frames=16777217 is more than the largest audio window"},
    {"short_window", [](auto& h) { h.fe_win_length = 512; },
     "whisper: frontend win_length (512) != n_fft (400); only full-length window is supported"},
    {"mels_differ", [](auto& h) { h.fe_num_mels = 128; },
     "whisper: frontend num_mels (128) != encoder num_mel_bins (80)"},
    {"fbank", [](auto& h) { h.fe_type = "fbank"; }, "whisper: unsupported frontend type \"fbank\" (only \"mel\")"},
    {"symmetric_window", [](auto& h) { h.fe_window = "hann_symmetric"; },
     "whisper: unsupported frontend window \"hann_symmetric\" (only \"hann\"/\"hann_periodic\" is supported)"},
    {"hann_window", [](auto& h) { h.fe_window = "hann"; }, ""},
    {"normalize", [](auto& h) { h.fe_normalize = "per_feature"; },
     "whisper: unsupported frontend normalize \"per_feature\" (only \"whisper_logmel\" is supported)"},
    {"mel_norm", [](auto& h) { h.fe_mel_norm = "htk"; },
     "whisper: unsupported frontend mel_norm \"htk\" (only \"slaney\" is supported)"},
    {"pad_mode", [](auto& h) { h.fe_pad_mode = "constant"; },
     "whisper: unsupported frontend pad_mode \"constant\" (only \"reflect\" is supported)"},
    {"not_centred", [](auto& h) { h.fe_center = false; }, "whisper: non-centered STFT is not supported"},
    {"dither", [](auto& h) { h.fe_dither = 0.5f; },
     "whisper: stt.frontend.dither=0.5 is not supported (frontend is deterministic; expected 0.0)"},
};

INSTANTIATE_TEST_SUITE_P(Checks, Validation, ::testing::ValuesIn(kValidationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WhisperLoad, ValidationRunsOnTheFileValues) {
  WhisperFixtureSpec spec;
  GgufFixture f = fixture::make_whisper_fixture(spec);
  f.set_f32("stt.frontend.dither", 0.5f);
  LogCapture log;
  EXPECT_EQ(testkit::load_status_of(f), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("whisper: stt.frontend.dither=0.5 is not supported"));
}

TEST(WhisperLoad, FrontEndTables) {
  {
    // 80 x 200 values where n_fft 400 needs 80 x 201.
    WhisperFixtureSpec spec;
    spec.omit = {"frontend.mel_filterbank"};
    GgufFixture f = fixture::make_whisper_fixture(spec);
    f.add_tensor("frontend.mel_filterbank", GGML_TYPE_F32, {200, 80}, std::vector<float>(200 * 80, 0.01f));
    EXPECT_EQ(testkit::load_status_of(f), ZELCOR_ERR_GGUF_LOAD);
  }
  {
    // An absent window passes the table read and fails the tensor binding.
    WhisperFixtureSpec spec;
    spec.omit = {"frontend.window"};
    LogCapture log;
    EXPECT_EQ(testkit::load_status_of(fixture::make_whisper_fixture(spec)), ZELCOR_ERR_GGUF_LOAD);
    EXPECT_TRUE(log.contains("whisper: missing tensor \"frontend.window\""));
  }
  {
    WhisperFixtureSpec spec;
    spec.omit = {"enc.conv.0.weight"};
    GgufFixture f = fixture::make_whisper_fixture(spec);
    f.add_tensor("enc.conv.0.weight", GGML_TYPE_F32, {3, 80, 8}, std::vector<float>(3 * 80 * 8, 0.1f));
    LogCapture log;
    EXPECT_EQ(testkit::load_status_of(f), ZELCOR_ERR_GGUF_LOAD);
    EXPECT_TRUE(log.contains("whisper: tensor \"enc.conv.0.weight\" shape mismatch: expected ne[2]=16, got 8"));
  }
}

TEST(WhisperLoad, LanguageCodesNeedTheirPiecesOnlyWithDetection) {
  WhisperFixtureSpec spec;
  spec.languages = {"en", "xx"};
  {
    LogCapture log;
    EXPECT_EQ(testkit::load_status_of(fixture::make_whisper_fixture(spec)), ZELCOR_ERR_GGUF_LOAD);
    EXPECT_TRUE(log.contains("whisper: language 'xx' has no '<|xx|>' token in tokenizer vocab"));
  }
  spec.omit = {"stt.capability.lang_detect"};
  GgufFixture f = fixture::make_whisper_fixture(spec);
  f.set_bool("stt.capability.lang_detect", false);
  LoadedModel m(f);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_EQ(whisper(m).language_codes, (std::vector<std::string>{"en", "xx"}));
  EXPECT_TRUE(whisper(m).language_tokens.empty());
  EXPECT_FALSE(whisper(m).caps.supports_language_detect);
}

// A file whose embedding (and vocabulary size) stops at 50260 rows, its special ids inside it:
// the tokenizer's "<|de|>" piece (50261) has no row.
TEST(WhisperLoad, LanguageTokensPastTheEmbeddingAreRefused) {
  WhisperFixtureSpec spec;
  spec.vocab_size = 50260;
  const std::pair<const char*, uint32_t> ids[] = {{"stt.whisper.decoder.vocab_size", 50260},
                                                  {"stt.whisper.no_timestamps_token_id", 50250},
                                                  {"stt.whisper.transcribe_token_id", 50251},
                                                  {"stt.whisper.translate_token_id", 50252},
                                                  {"stt.whisper.prev_sot_token_id", 50253}};
  for (const auto& [key, value] : ids) spec.omit.insert(key);
  {
    GgufFixture f = fixture::make_whisper_fixture(spec);
    for (const auto& [key, value] : ids) f.set_u32(key, value);
    LogCapture log;
    EXPECT_EQ(testkit::load_status_of(f), ZELCOR_ERR_GGUF_LOAD);
    EXPECT_TRUE(log.contains("whisper: language token '<|de|>' (50261) is outside the vocabulary (50260 ids)"));
  }
  // English alone loads; without its key the "<|startofprev|>" piece (50361) has no row either, so
  // a prompted run is refused instead of embedding it.
  spec.languages = {"en"};
  GgufFixture f = fixture::make_whisper_fixture(spec);
  for (const auto& [key, value] : ids)
    if (std::string(key) != "stt.whisper.prev_sot_token_id") f.set_u32(key, value);
  LoadedModel m(f);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  zelcor_whisper_run_ext ext;
  zelcor_whisper_run_ext_init(&ext);
  ext.initial_prompt = "hello";
  zelcor_run_params p;
  zelcor_run_params_init(&p);
  p.language = "en";
  p.ext = reinterpret_cast<const zelcor_ext_header*>(&ext);
  const std::vector<float> audio(16000, 0.0f);
  LogCapture log;
  EXPECT_EQ(zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), &p), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("whisper run: model has no <|startofprev|> token"));
}

zelcor_session* new_session(zelcor_model* model, int32_t n_ctx) {
  zelcor_session_params sp;
  zelcor_session_params_init(&sp);
  sp.n_ctx = n_ctx;
  sp.kv_cache_type = 1;
  zelcor_session* s = nullptr;
  EXPECT_EQ(zelcor_session_init(model, &sp, &s), ZELCOR_OK);
  return s;
}

TEST(WhisperSession, IgnoresTheContextSizeAndAppliesTheFlashSwitches) {
  LoadedModel m(fixture::make_whisper_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  zelcor_session* s = new_session(m.model, 100);
  const auto* ws = static_cast<const WhisperSession*>(s);
  EXPECT_EQ(ws->n_ctx, 0);
  EXPECT_EQ(ws->kv_cache_type, 1);
  EXPECT_TRUE(ws->encoder_flash && ws->decoder_flash);
  EXPECT_FALSE(ws->cache.allocated());
  zelcor_session_free(s);

  setenv("ZELCOR_NO_FLASH", "1", 1);
  s = new_session(m.model, 0);
  EXPECT_FALSE(static_cast<const WhisperSession*>(s)->encoder_flash);
  EXPECT_FALSE(static_cast<const WhisperSession*>(s)->decoder_flash);
  zelcor_session_free(s);
  setenv("ZELCOR_FORCE_FLASH", "1", 1);
  s = new_session(m.model, 0);
  EXPECT_TRUE(static_cast<const WhisperSession*>(s)->decoder_flash);
  zelcor_session_free(s);
  unsetenv("ZELCOR_NO_FLASH");
  unsetenv("ZELCOR_FORCE_FLASH");
}

}  // namespace
}  // namespace zelcor::whisper::test
