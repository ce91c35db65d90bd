// Loading SenseVoice files: every key, the validation of the encoder and front-end sizes, the query
// ids and the tensors, all refused with status 4 before any ggml call could assert.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sensevoice_fixture.h"
#include "sensevoice_test_support.h"
#include "zelcor.h"

namespace zelcor::sensevoice::test {
namespace {

using fixture::SenseVoiceFixtureSpec;

TEST(SenseVoiceLoad, FillsTheCapabilities) {
  LoadedModel m(fixture::make_sensevoice_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  zelcor_capabilities caps;
  zelcor_capabilities_init(&caps);
  ASSERT_EQ(zelcor_model_get_capabilities(m.model, &caps), ZELCOR_OK);
  EXPECT_EQ(caps.native_sample_rate, 16000);
  EXPECT_EQ(caps.max_audio_ms, 30000);
  EXPECT_EQ(caps.max_timestamp_kind, ZELCOR_TIMESTAMPS_NONE);
  EXPECT_FALSE(caps.supports_translate);
  ASSERT_EQ(caps.n_languages, 5);
  EXPECT_STREQ(caps.languages[2], "yue");
  EXPECT_STREQ(zelcor_model_variant_string(m.model), "sensevoice-small");
  EXPECT_TRUE(zelcor_model_supports(m.model, ZELCOR_FEATURE_ITN));
}

// Every key the reader requires, in file order.
std::vector<std::string> required_keys() {
  std::vector<std::string> keys;
  for (const char* k : {"n_blocks", "tp_blocks", "d_model", "d_input", "n_heads", "d_ff", "kernel_size",
                        "sanm_shift", "attention_type"})
    keys.push_back(std::string("stt.sensevoice.encoder.") + k);
  for (const char* k : {"lang_auto", "lang_zh", "lang_en", "lang_yue", "lang_ja", "lang_ko", "lang_nospeech",
                        "withitn", "woitn"})
    keys.push_back(std::string("stt.sensevoice.special.") + k);
  for (const char* k : {"type", "num_mels", "sample_rate", "n_fft", "win_length", "hop_length", "window",
                        "normalize", "fbank_style", "dither", "lfr_m", "lfr_n"})
    keys.push_back(std::string("stt.frontend.") + k);
  return keys;
}

TEST(SenseVoiceLoad, EveryRequiredKeyMissingOrMistypedIsRefused) {
  for (const std::string& key : required_keys()) {
    for (const bool retype : {false, true}) {
      SenseVoiceFixtureSpec spec;
      (retype ? spec.retyped : spec.omit).insert(key);
      LogCapture log;
      EXPECT_EQ(load_status_of(fixture::make_sensevoice_fixture(spec)), ZELCOR_ERR_GGUF_LOAD) << key;
      EXPECT_TRUE(log.contains("sensevoice: required KV \"" + key + "\" missing or wrong type")) << key;
    }
  }
}

TEST(SenseVoiceLoad, OptionalKeysHaveDefaultsButTheirTypeIsChecked) {
  for (const char* key : {"stt.sensevoice.encoder.normalize_before", "stt.frontend.upscale_samples",
                          "stt.frontend.snip_edges"}) {
    SenseVoiceFixtureSpec absent;
    absent.omit.insert(key);
    EXPECT_EQ(load_status_of(fixture::make_sensevoice_fixture(absent)), ZELCOR_OK) << key;
    SenseVoiceFixtureSpec retyped;
    retyped.retyped.insert(key);
    LogCapture log;
    EXPECT_EQ(load_status_of(fixture::make_sensevoice_fixture(retyped)), ZELCOR_ERR_GGUF_LOAD) << key;
    EXPECT_TRUE(log.contains(std::string("sensevoice: optional KV \"") + key + "\" has wrong type")) << key;
  }
}

struct RefusalCase {
  const char* name;
  std::function<void(SenseVoiceFixtureSpec&)> change;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class SenseVoiceLoadRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SenseVoiceLoadRefusal, FailsWithStatus4AndTheReason) {
  const RefusalCase& c = GetParam();
  SenseVoiceFixtureSpec spec;
  c.change(spec);
  LogCapture log;
  EXPECT_EQ(load_status_of(fixture::make_sensevoice_fixture(spec)), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains(c.message)) << "expected a log line containing: " << c.message;
}

INSTANTIATE_TEST_SUITE_P(
    Validation, SenseVoiceLoadRefusal,
    ::testing::Values(
        RefusalCase{
            "one_block", [](auto& s) { s.n_blocks = 1; },
            "sensevoice: encoder hparams invalid (n_blocks=1 tp_blocks=1 d_model=16 d_input=24 n_heads=2 "
            "d_ff=24 kernel=5 — kernel must be positive and odd)"},
        RefusalCase{"even_kernel", [](auto& s) { s.kernel_size = 4; },
                    "kernel=4 — kernel must be positive and odd"},
        RefusalCase{"no_heads", [](auto& s) { s.n_heads = 0; }, "n_heads=0 d_ff=24 kernel=5"},
        RefusalCase{"heads_do_not_divide", [](auto& s) { s.n_heads = 3; },
                    "sensevoice: encoder d_model (16) not divisible by n_heads (3)"},
        RefusalCase{"zero_hop", [](auto& s) { s.hop_length = 0; },
                    "sensevoice: frontend dimensions must be positive"},
        RefusalCase{"zero_lfr_n", [](auto& s) { s.lfr_n = 0; },
                    "sensevoice: frontend dimensions must be positive"},
        RefusalCase{"input_width_not_stacked_mels", [](auto& s) { s.lfr_m = 4; },
                    "sensevoice: encoder d_input (24) must equal num_mels (8) × lfr_m (4) = 32"},
        RefusalCase{"attention_type", [](auto& s) { s.attention_type = "mha"; },
                    "sensevoice: unsupported attention type \"mha\" (only \"sanm\" is implemented)"},
        RefusalCase{
            "frontend_type", [](auto& s) { s.frontend_type = "mel"; },
            "sensevoice: unsupported frontend type \"mel\" (only \"kaldi_fbank_lfr\" is implemented)"},
        RefusalCase{"window", [](auto& s) { s.window = "hann"; },
                    "sensevoice: unsupported frontend window \"hann\" (only \"hamming\" is implemented)"},
        RefusalCase{
            "normalize", [](auto& s) { s.normalize = "none"; },
            "sensevoice: unsupported frontend normalize \"none\" (only \"per_feature\" is implemented)"},
        RefusalCase{"fbank_style", [](auto& s) { s.fbank_style = "slaney"; },
                    "sensevoice: unsupported fbank_style \"slaney\" (only \"kaldi_htk\" is implemented)"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    QueryIds, SenseVoiceLoadRefusal,
    ::testing::Values(
        RefusalCase{"lang_auto_past_the_table", [](auto& s) { s.lang_auto = 16; },
                    "sensevoice: query id lang_auto (16) addresses no row of the 16-row query table"},
        RefusalCase{"lang_nospeech_far_past", [](auto& s) { s.lang_nospeech = 4000000; },
                    "sensevoice: query id lang_nospeech (4000000) addresses no row"},
        RefusalCase{"woitn_past_the_table", [](auto& s) { s.woitn = 16; },
                    "sensevoice: query id woitn (16) addresses no row"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Tensors, SenseVoiceLoadRefusal,
    ::testing::Values(
        RefusalCase{"cmvn_missing", [](auto& s) { s.omit.insert("frontend.cmvn.scale"); },
                    "frontend.cmvn.scale"},
        RefusalCase{"query_table_missing", [](auto& s) { s.omit.insert("enc.embed.weight"); },
                    "enc.embed.weight"},
        RefusalCase{"first_layer_tensor_missing",
                    [](auto& s) { s.omit.insert("enc.encoders0.0.attn.fsmn.weight"); },
                    "enc.encoders0.0.attn.fsmn.weight"},
        RefusalCase{"more_blocks_than_the_file",
                    [](auto& s) { s.omit.insert("enc.encoders.1.ffn.fc2.bias"); },
                    "enc.encoders.1.ffn.fc2.bias"},
        RefusalCase{"tp_tensor_missing", [](auto& s) { s.omit.insert("enc.tp_encoders.0.norm_ffn.bias"); },
                    "enc.tp_encoders.0.norm_ffn.bias"},
        RefusalCase{"tp_norm_missing", [](auto& s) { s.omit.insert("enc.tp_norm.weight"); },
                    "enc.tp_norm.weight"},
        RefusalCase{"head_bias_missing", [](auto& s) { s.omit.insert("ctc.head.bias"); }, "ctc.head.bias"},
        RefusalCase{"fsmn_bf16", [](auto& s) { s.fsmn_type = GGML_TYPE_BF16; }, "attn.fsmn.weight"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SenseVoiceLoad, AFileWithoutTokensIsRefused) {
  SenseVoiceFixtureSpec spec;
  spec.with_tokens = false;
  EXPECT_EQ(load_status_of(fixture::make_sensevoice_fixture(spec)), ZELCOR_ERR_GGUF_LOAD);
}

TEST(SenseVoiceLoad, TensorsOfTheWrongShapeAreRefused) {
  // The tensors of a model twice as wide, with keys that name the default width.
  SenseVoiceFixtureSpec mixed;
  mixed.d_model = 32;
  mixed.n_heads = 4;
  mixed.omit.insert("stt.sensevoice.encoder.d_model");
  mixed.omit.insert("stt.sensevoice.encoder.n_heads");
  testkit::GgufFixture f = fixture::make_sensevoice_fixture(mixed);
  f.set_u32("stt.sensevoice.encoder.d_model", 16).set_u32("stt.sensevoice.encoder.n_heads", 2);
  LogCapture log;
  EXPECT_EQ(load_status_of(f), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("enc.encoders0.0.attn.qkv.weight")) << "the first product of the first layer";
}

}  // namespace
}  // namespace zelcor::sensevoice::test
