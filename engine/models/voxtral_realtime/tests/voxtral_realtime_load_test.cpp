// Loading a Voxtral realtime file: the defaults and capabilities, the optional keys, the checks of
// keys, tokenizer, front-end tables and tensors, and the session's cache.
#include <ggml.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/model/model.h"
#include "models/voxtral_realtime/voxtral_realtime_model.h"
#include "testkit/loaded_model.h"
#include "voxtral_realtime_test_support.h"

namespace zelcor::voxtral_realtime::test {
namespace {

using fixture::make_voxtral_realtime_fixture;
using fixture::VoxtralRealtimeFixture;
using fixture::VoxtralRealtimeFixtureSpec;

TEST(VoxtralRealtimeLoad, PublishesTheDefaultsAndTheFilesIds) {
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture();
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  const VoxtralRealtimeModel& model = m.model();
  EXPECT_EQ(model.variant, "voxtral-mini-4b-realtime-2602");
  EXPECT_EQ(model.bos_id, fx.bos);
  EXPECT_EQ(model.eos_id, fx.eos);
  EXPECT_EQ(model.streaming_pad_id, fx.pad);
  EXPECT_EQ(model.left_pad_tokens, 32);
  zelcor_capabilities caps;
  zelcor_capabilities_init(&caps);
  ASSERT_EQ(zelcor_model_get_capabilities(m.handle, &caps), ZELCOR_OK);
  EXPECT_TRUE(caps.supports_streaming);
  EXPECT_TRUE(caps.supports_spec_decode);
  EXPECT_FALSE(caps.supports_translate);
  EXPECT_FALSE(caps.supports_language_detect);
  EXPECT_EQ(caps.max_timestamp_kind, ZELCOR_TIMESTAMPS_NONE);
  EXPECT_EQ(caps.max_audio_ms, 0);
  EXPECT_EQ(caps.native_sample_rate, 16000);
  EXPECT_TRUE(zelcor_model_supports(m.handle, 3));
  EXPECT_FALSE(zelcor_model_supports(m.handle, ZELCOR_FEATURE_VOCABULARY));
  EXPECT_FALSE(zelcor_model_supports(m.handle, ZELCOR_FEATURE_CONTEXT_PROMPT));
  // Nothing but the tokenizer's pieces is needed to load: no front-end tables in the file.
  EXPECT_EQ(model.weights.decoder.layers.size(), 2u);
  EXPECT_NE(model.weights.decoder.layers[0].gate_up, nullptr);
}

TEST(VoxtralRealtimeLoad, OptionalKeysTakeTheirDefaultsAndAVariantIsKept) {
  VoxtralRealtimeFixtureSpec spec;
  spec.streaming_pad_id = -1;
  spec.omit = {"stt.voxtral_realtime.decoder.tie_word_embeddings", "stt.frontend.pad_mode",
               "stt.frontend.mel_norm", "stt.frontend.center"};
  VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture(spec);
  fx.file.set_str("stt.variant", "tiny-realtime");
  fx.file.set_bool("stt.capability.translate", true);
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_EQ(m.model().streaming_pad_id, 32);
  EXPECT_EQ(m.model().variant, "tiny-realtime");
  EXPECT_TRUE(m.model().hp.tie_word_embeddings);
  EXPECT_EQ(m.model().hp.pad_mode, "reflect");
  EXPECT_TRUE(m.model().caps.supports_translate);
}

TEST(VoxtralRealtimeLoad, AcceptsSwishAndGroupedQueryHeads) {
  VoxtralRealtimeFixtureSpec spec;
  spec.heads = 8;
  spec.kv_heads = 2;
  spec.head_dim = 4;
  spec.omit = {"stt.voxtral_realtime.encoder.hidden_act", "stt.voxtral_realtime.decoder.hidden_act"};
  VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture(spec);
  fx.file.set_str("stt.voxtral_realtime.encoder.hidden_act", "swish");
  fx.file.set_str("stt.voxtral_realtime.decoder.hidden_act", "swish");
  EXPECT_EQ(testkit::load_status_of(fx.file), ZELCOR_OK);
}

struct BadFile {
  const char* name;
  std::function<void(VoxtralRealtimeFixtureSpec&)> spec;
  std::function<void(VoxtralRealtimeFixture&)> file;  // after writing: keys and tensors of its own
  const char* message;
};

TEST(VoxtralRealtimeLoad, RefusesBadFilesWithTheirMessage) {
  const std::string e = "stt.voxtral_realtime.encoder.", d = "stt.voxtral_realtime.decoder.",
                    p = "stt.voxtral_realtime.projector.";
  auto replace_u32 = [](std::string key, uint32_t v) {
    return BadFile{nullptr, [key](VoxtralRealtimeFixtureSpec& s) { s.omit.insert(key); },
                   [key, v](VoxtralRealtimeFixture& f) { f.file.set_u32(key, v); }, nullptr};
  };
  auto replace_str = [](std::string key, std::string v) {
    return BadFile{nullptr, [key](VoxtralRealtimeFixtureSpec& s) { s.omit.insert(key); },
                   [key, v](VoxtralRealtimeFixture& f) { f.file.set_str(key, v); }, nullptr};
  };
  auto named = [](BadFile b, const char* name, const char* message) {
    b.name = name;
    b.message = message;
    return b;
  };
  const int32_t pieces = testkit::byte_bpe_tokenizer(fixture::fixture_vocab()).size();
  const std::string vocab_message = "tokenizer vocab (" + std::to_string(pieces) +
                                    ") != decoder vocab_size (" + std::to_string(pieces - 1) + ")";
  const std::vector<BadFile> cases = {
      named(replace_u32(e + "sliding_window", 0), "encoder window 0", "encoder hparams must be positive"),
      {"encoder kv heads differ", [](auto& s) { s.enc_kv_heads = 1; }, nullptr,
       "encoder expects full MHA (n_heads==n_kv_heads)"},
      named(replace_u32(p + "input_dim", 48), "projector width",
            "projector input_dim (48) != enc_d_model*downsample (64)"),
      named(replace_u32(p + "downsample_factor", 0), "no downsampling", "downsample_factor (0)"),
      named(replace_u32(d + "intermediate_size", 0), "decoder ffn 0", "decoder hparams must be positive"),
      {"decoder heads 6 over 4",
       [](auto& s) {
         s.heads = 6;
         s.kv_heads = 4;
       },
       nullptr, "n_heads (6) not divisible by n_kv_heads (4)"},
      {"untied head", [d](auto& s) { s.omit.insert(d + "tie_word_embeddings"); },
       [d](auto& f) { f.file.set_bool(d + "tie_word_embeddings", false); }, "decoder expects tied lm_head"},
      named(replace_str(d + "hidden_act", "gelu"), "decoder gelu", "unsupported decoder hidden_act \"gelu\""),
      named(replace_str(e + "hidden_act", "relu"), "encoder relu", "unsupported encoder hidden_act \"relu\""),
      named(replace_str(p + "hidden_act", "silu"), "projector silu",
            "unsupported projector hidden_act \"silu\""),
      named(replace_u32("stt.voxtral_realtime.time.embed_dim", 16), "time width",
            "time_embed_dim (16) != dec_hidden (32)"),
      named(replace_str("stt.frontend.type", "fbank"), "front end", "unsupported frontend type \"fbank\""),
      named(replace_u32(e + "head_dim", 7), "odd head", "head_dim must be even"),
      {"pad id as int32", [](auto& s) { s.streaming_pad_id = -1; },
       [](auto& f) { f.file.set_i32("stt.voxtral_realtime.streaming_pad_token_id", 5); },
       "streaming_pad_token_id wrong type"},
      {"pad id as string", [](auto& s) { s.streaming_pad_id = -1; },
       [](auto& f) { f.file.set_str("stt.voxtral_realtime.streaming_pad_token_id", "32"); },
       "streaming_pad_token_id wrong type"},
      {"pad id past the vocabulary", [pieces](auto& s) { s.streaming_pad_id = pieces; }, nullptr,
       "invalid streaming_pad token id"},
      named(replace_u32(d + "vocab_size", static_cast<uint32_t>(pieces - 1)), "vocabulary size",
            vocab_message.c_str()),
      {"no bos", [](auto& s) { s.omit.insert("tokenizer"); },
       [](auto& f) {
         testkit::TokenizerBlock block = f.tokens.block;
         block.bos_token_id.reset();
         f.file.set_tokenizer(block);
       },
       "tokenizer missing bos/eos id"},
      {"filterbank of the wrong length", nullptr,
       [](auto& f) {
         f.file.add_tensor("frontend.mel_filterbank", GGML_TYPE_F32, {100}, std::vector<float>(100));
       },
       "frontend.mel_filterbank"},
      {"missing decoder ada", [](auto& s) { s.omit.insert("dec.blocks.1.ada.linear_2.weight"); }, nullptr,
       "missing tensor \"dec.blocks.1.ada.linear_2.weight\""},
      {"inverse frequencies of the wrong size", [](auto& s) { s.omit.insert("dec.time_embed.inv_freq"); },
       [](auto& f) {
         f.file.add_tensor("dec.time_embed.inv_freq", GGML_TYPE_F32, {8}, std::vector<float>(8));
       },
       "dec.time_embed.inv_freq"},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    VoxtralRealtimeFixtureSpec spec;
    if (c.spec) c.spec(spec);
    VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture(spec);
    if (c.file) c.file(fx);
    testkit::LogCapture log;
    EXPECT_EQ(testkit::load_status_of(fx.file), ZELCOR_ERR_GGUF_LOAD);
    EXPECT_TRUE(log.contains(c.message)) << c.message;
  }
}

TEST(VoxtralRealtimeLoad, AnEncoderGateUpMismatchIsReportedBeforeAnyDecoderTensor) {
  VoxtralRealtimeFixtureSpec spec;
  spec.d_model = 32;  // Q8_0 rows hold 32 values
  spec.omit = {"enc.blocks.0.ffn.gate.weight", "enc.blocks.0.ffn.up.weight", "dec.blocks.0.ffn.up.weight"};
  VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture(spec);
  const std::vector<float> values(32 * 32, 0.01f);
  fx.file.add_tensor("enc.blocks.0.ffn.gate.weight", GGML_TYPE_F16, {32, 32}, values);
  fx.file.add_tensor("enc.blocks.0.ffn.up.weight", GGML_TYPE_Q8_0, {32, 32}, values);
  fx.file.add_tensor("dec.blocks.0.ffn.up.weight", GGML_TYPE_Q8_0, {32, 32}, values);
  testkit::LogCapture log;
  EXPECT_EQ(testkit::load_status_of(fx.file), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("voxtral_realtime: enc ffn gate/up dtype mismatch at layer 0"));
  EXPECT_FALSE(log.contains("dec.blocks"));
}

TEST(VoxtralRealtimeLoad, TheSessionCacheTypeFollowsTheParams) {
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture();
  for (const auto& [type, want] :
       {std::pair{1, GGML_TYPE_F32}, std::pair{0, GGML_TYPE_F16}, std::pair{2, GGML_TYPE_F16}}) {
    SCOPED_TRACE(type);
    LoadedRealtime m(fx.file, type);
    ASSERT_EQ(m.session_status, ZELCOR_OK);
    EXPECT_EQ(m.session().kv.k->type, want);
    EXPECT_EQ(m.session().kv.n_ctx, 2048);
    EXPECT_EQ(m.session().ada.delay, -1);
  }
}

TEST(VoxtralRealtimeLoad, ASessionNeedsAModelOfThisArchitecture) {
  zelcor_model other;
  zelcor_session_params sp;
  zelcor_session_params_init(&sp);
  zelcor_session* session = nullptr;
  EXPECT_EQ(init_session(&other, &sp, &session), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(session, nullptr);
}

}  // namespace
}  // namespace zelcor::voxtral_realtime::test
