// Loading FunASR Nano files: the values the load derives, the sessions, and one row per refused file
// with its message.
#include <ggml.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "funasr_nano_test_support.h"
#include "models/funasr_nano/funasr_nano_arch.h"
#include "models/gigaam/gigaam_arch.h"
#include "testkit/arch_slot_load.h"
#include "testkit/loaded_model.h"

namespace zelcor::funasr_nano::test {
namespace {

using fixture::FunAsrNanoFixture;
using fixture::FunAsrNanoFixtureSpec;
using fixture::make_funasr_nano_fixture;
using testkit::GgufFixture;
using testkit::LogCapture;

TEST(FunAsrNanoLoad, AFileWithoutAVariantLoadsWithTheArchitecturesValues) {
  const FunAsrNanoFixture fx = make_funasr_nano_fixture();
  LoadedNano m(fx.file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const FunAsrNanoModel& model = m.model();
  EXPECT_EQ(model.variant, "fun-asr-nano-2512");
  EXPECT_EQ(model.caps.native_sample_rate, 16000);
  EXPECT_FALSE(model.caps.supports_translate);
  for (int bit : {3, static_cast<int>(ZELCOR_FEATURE_ITN), static_cast<int>(ZELCOR_FEATURE_VOCABULARY)})
    EXPECT_EQ(zelcor_model_supports(m.handle, bit), 1) << bit;
  for (zelcor_feature bit : {ZELCOR_FEATURE_CONTEXT_PROMPT, ZELCOR_FEATURE_DIARIZATION, ZELCOR_FEATURE_PNC})
    EXPECT_EQ(zelcor_model_supports(m.handle, bit), 0) << bit;

  const ContextSizing& sizing = model.context_sizing;
  EXPECT_TRUE(sizing.present);
  EXPECT_EQ(sizing.max_context, 4096u);
  EXPECT_EQ(sizing.prompt_reserve, 48u);
  EXPECT_EQ(sizing.output_reserve, 256u);
  EXPECT_EQ(sizing.ms_per_audio_token, 20.0) << "one LFR step of 2 x 160 samples per audio embedding";
  EXPECT_EQ(sizing.kv_values_per_token, 2u * 8u * 2u * 2u) << "kv heads x head size x layers x (keys, values)";

  const FunAsrNanoChatIds& chat = model.chat;
  EXPECT_EQ(chat.im_start, fx.tokens.id("<|im_start|>"));
  EXPECT_EQ(chat.im_end, fx.tokens.id("<|im_end|>"));
  EXPECT_EQ(chat.newline, fx.tokens.id("\n"));
  EXPECT_EQ(chat.system, fx.tokens.id("system"));
  EXPECT_EQ(chat.user, fx.tokens.id("user"));
  EXPECT_EQ(chat.assistant, fx.tokens.id("assistant"));
  EXPECT_EQ(model.hp.eos_id, fx.tokens.id("<|im_end|>"));
  EXPECT_EQ(model.hp.bos_id, -1);
  EXPECT_EQ(model.hp.n_pieces, fx.tokens.size());
  EXPECT_TRUE(model.hp.use_low_frame_rate) << "the key's default";
  EXPECT_FALSE(model.chat_template.empty());

  ASSERT_NE(model.frontend, nullptr);
  const KaldiFbankConfig& fbank = model.frontend->config();
  EXPECT_EQ(fbank.n_mels, 8);
  EXPECT_EQ(fbank.frame_length, 400);
  EXPECT_EQ(fbank.frame_shift, 160);
  EXPECT_EQ(fbank.lfr_m, 3);
  EXPECT_EQ(fbank.lfr_n, 2);
  EXPECT_EQ(fbank.out_dim, 24);
  EXPECT_TRUE(fbank.scale_to_int16);
  EXPECT_FALSE(fbank.apply_cmvn);
  EXPECT_EQ(model.frontend->fft_size(), 512) << "the next power of two above the frame, not the file's n_fft";

  const FunAsrNanoWeights& w = model.weights;
  EXPECT_EQ(w.encoder.layers.size(), 1u);
  EXPECT_EQ(w.encoder.tp_layers.size(), 1u);
  EXPECT_EQ(w.adaptor.size(), 1u);
  ASSERT_EQ(w.dec.layers.size(), 2u);
  for (const DecoderLayerWeights& l : w.dec.layers) {
    ASSERT_NE(l.gate_up, nullptr);
    EXPECT_EQ(l.gate_up->ne[1], 2 * 32) << "gate and up packed";
    EXPECT_NE(l.q_norm, nullptr);
  }
  EXPECT_EQ(w.dec.head(), w.dec.token_embd) << "tied head";

  GgufFixture named = make_funasr_nano_fixture().file;
  named.set_str("stt.variant", "fun-asr-nano-custom");
  LoadedNano variant(named);
  ASSERT_EQ(variant.load_status, ZELCOR_OK);
  EXPECT_EQ(variant.model().variant, "fun-asr-nano-custom");
}

// One audio embedding per LFR frame, whatever use_low_frame_rate says: the whole utterance reaches
// the decoder, and the longest audio counts its embeddings the same way.
TEST(FunAsrNanoLoad, TheLongestAudioCountsOneEmbeddingPerLfrStep) {
  struct Case {
    uint32_t positions, hop, lfr_m, lfr_n, rate;
    std::optional<bool> low_frame_rate;
    int64_t ms;
  };
  const Case cases[] = {
      {304, 160, 3, 6, 16000, std::nullopt, 0},    {305, 160, 3, 6, 16000, std::nullopt, 60},
      {305, 160, 3, 6, 16000, false, 60},          {4096, 160, 3, 2, 16000, true, 75840},
      {305, 160, 3, 6, 8000, std::nullopt, 120},
  };
  for (const Case& c : cases) {
    FunAsrNanoFixtureSpec s;
    s.max_positions = c.positions;
    s.hop_length = c.hop;
    s.lfr_m = c.lfr_m;
    s.lfr_n = c.lfr_n;
    s.sample_rate = c.rate;
    s.use_low_frame_rate = c.low_frame_rate;
    LoadedNano m(make_funasr_nano_fixture(s).file);
    ASSERT_EQ(m.load_status, ZELCOR_OK) << c.positions;
    EXPECT_EQ(m.model().caps.max_audio_ms, c.ms) << c.positions << " positions, lfr_n " << c.lfr_n;
    EXPECT_DOUBLE_EQ(m.model().context_sizing.ms_per_audio_token, c.lfr_n * c.hop * 1000.0 / c.rate);
  }
}

TEST(FunAsrNanoLoad, TheAlternativeShapesLoad) {
  struct Case {
    const char* name;
    std::function<void(FunAsrNanoFixtureSpec&)> change;
  };
  const Case cases[] = {
      {"no second encoder stack", [](auto& s) { s.tp_blocks = 0; }},
      {"no adaptor blocks", [](auto& s) { s.adaptor_blocks = 0; }},
      {"80 mels stacked by 7", [](auto& s) {
         s.num_mels = 80;
         s.lfr_m = 7;
         s.lfr_n = 6;
       }},
      {"a swish decoder", [](auto& s) { s.dec_activation = "swish"; }},
      {"F16 products and memory", [](auto& s) {
         s.enc_matrix_type = GGML_TYPE_F16;
         s.fsmn_type = GGML_TYPE_F16;
         s.dec_matrix_type = GGML_TYPE_F16;
       }},
      {"Q8_0 decoder", [](auto& s) { s.dec_matrix_type = GGML_TYPE_Q8_0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FunAsrNanoFixtureSpec s;
    c.change(s);
    LoadedNano m(make_funasr_nano_fixture(s).file);
    EXPECT_EQ(m.load_status, ZELCOR_OK);
  }
  FunAsrNanoFixtureSpec numbered;
  numbered.omit.insert("tokenizer.chat_template");
  GgufFixture f = make_funasr_nano_fixture(numbered).file;
  f.set_u32("tokenizer.chat_template", 7);
  LogCapture log;
  LoadedNano m(f);
  EXPECT_EQ(m.load_status, ZELCOR_OK) << "a template of another type does not stop the load";
  EXPECT_TRUE(m.model().chat_template.empty());
}

TEST(FunAsrNanoSession, TheFirstCacheHoldsItsOwnPositionsAndTheParametersType) {
  LoadedNano small(make_funasr_nano_fixture().file, 1, 512);
  ASSERT_EQ(small.session_status, ZELCOR_OK);
  const KvCache& kv = small.session().kv;
  EXPECT_EQ(kv.n_ctx, 2048) << "n_ctx 512 does not shrink the first cache";
  EXPECT_EQ(kv.n_layer, 2);
  EXPECT_EQ(kv.k->type, GGML_TYPE_F32);
  EXPECT_EQ(small.session().n_ctx, 512);
  EXPECT_EQ(small.session().kv_batched.k, nullptr);
  LoadedNano half(make_funasr_nano_fixture().file, 0);
  ASSERT_EQ(half.session_status, ZELCOR_OK);
  EXPECT_EQ(half.session().kv.k->type, GGML_TYPE_F16);

  zelcor_model other;
  other.ops = &gigaam::gigaam_ops();
  zelcor_session_params params;
  zelcor_session_params_init(&params);
  zelcor_session* untouched = reinterpret_cast<zelcor_session*>(&other);
  EXPECT_EQ(init_session(&other, &params, &untouched), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(untouched, reinterpret_cast<zelcor_session*>(&other));
}

// Loads through the architecture's own slot, so that the out pointer can be watched.
int load_directly(const GgufFixture& fixture) {
  const testkit::FixtureFile file(fixture);
  const testkit::ArchSlotLoad r = testkit::load_through_slot(&load, file.path());
  EXPECT_EQ(r.modules_status, ZELCOR_OK);
  EXPECT_EQ(r.header_status, ZELCOR_OK);
  EXPECT_TRUE(r.out_kept) << "a failed load leaves the out pointer alone";
  return r.status;
}

struct BadFile {
  std::string name;
  GgufFixture file;
  std::string message;
};

GgufFixture changed(const std::function<void(FunAsrNanoFixtureSpec&)>& change) {
  FunAsrNanoFixtureSpec s;
  change(s);
  return make_funasr_nano_fixture(s).file;
}

GgufFixture with_u32(const std::string& key, uint32_t value) {
  FunAsrNanoFixtureSpec s;
  s.omit.insert(key);
  GgufFixture f = make_funasr_nano_fixture(s).file;
  f.set_u32(key, value);
  return f;
}

GgufFixture without(const std::string& name) {
  return changed([&](auto& s) { s.omit.insert(name); });
}

GgufFixture retyped(const std::string& key) {
  return changed([&](auto& s) { s.retyped.insert(key); });
}

GgufFixture with_tensor(const std::string& name, ggml_type type, std::vector<int64_t> ne) {
  FunAsrNanoFixtureSpec s;
  s.omit.insert(name);
  GgufFixture f = make_funasr_nano_fixture(s).file;
  f.add_seeded_tensor(name, type, std::move(ne), 3, 0.3f);
  return f;
}

std::vector<BadFile> bad_hparams() {
  const std::string e = "stt.funasr_nano.encoder.", a = "stt.funasr_nano.adaptor.", d = "stt.funasr_nano.decoder.";
  return {
      {"one encoder block", changed([](auto& s) { s.n_blocks = 1; }),
       "funasr_nano: encoder hparams invalid (n_blocks=1 tp_blocks=1 d_model=16 d_input=24 n_heads=2 d_ff=24 "
       "kernel=5 — kernel must be positive and odd)"},
      {"an even kernel", with_u32(e + "kernel_size", 10),
       "funasr_nano: encoder hparams invalid (n_blocks=2 tp_blocks=1 d_model=16 d_input=24 n_heads=2 d_ff=24 "
       "kernel=10 — kernel must be positive and odd)"},
      {"encoder heads that do not split d_model", with_u32(e + "n_heads", 3),
       "funasr_nano: encoder d_model (16) not divisible by n_heads (3)"},
      {"a feature width that is not mels x lfr_m", changed([](auto& s) {
         s.num_mels = 80;
         s.lfr_m = 6;
         s.d_input = 560;
       }),
       "funasr_nano: encoder d_input (560) must equal num_mels (80) × lfr_m (6) = 480"},
      {"a front end without a hop", with_u32("stt.frontend.hop_length", 0),
       "funasr_nano: frontend dimensions must be positive"},
      {"another attention", changed([](auto& s) { s.attention_type = "rel_pos"; }),
       "funasr_nano: unsupported encoder attention type \"rel_pos\""},
      {"adaptor heads that do not make llm_dim", with_u32(a + "d_head", 7),
       "funasr_nano: adaptor llm_dim (32) != n_heads (4) * d_head (7)"},
      {"a GELU adaptor", changed([](auto& s) { s.adaptor_activation = "gelu"; }),
       "funasr_nano: unsupported adaptor activation \"gelu\" (only \"relu\" is implemented)"},
      {"a decoder size of 0", with_u32(d + "intermediate_size", 0), "funasr_nano: decoder hparams must be positive"},
      {"kv heads that do not group the heads", with_u32(d + "n_kv_heads", 3),
       "funasr_nano: dec n_heads (4) not divisible by n_kv_heads (3)"},
      {"an odd decoder head", with_u32(d + "head_dim", 9), "funasr_nano: decoder head_dim (9) must be even"},
      {"a GELU decoder", changed([](auto& s) { s.dec_activation = "gelu"; }),
       "funasr_nano: unsupported decoder activation \"gelu\""},
      {"an untied head", changed([](auto& s) { s.tie_word_embeddings = false; }),
       "funasr_nano: decoder.tie_word_embeddings=false is not supported (graph reuses dec.token_embd.weight as the "
       "lm_head)"},
      {"an adaptor narrower than the decoder", with_u32(d + "hidden_size", 64),
       "funasr_nano: adaptor.llm_dim (32) != decoder.hidden_size (64)"},
      {"an adaptor input wider than the encoder", changed([](auto& s) { s.encoder_dim = 24; }),
       "funasr_nano: adaptor.encoder_dim (24) != encoder.d_model (16)"},
      {"a mel front end", changed([](auto& s) { s.frontend_type = "mel"; }),
       "funasr_nano: unsupported frontend type \"mel\""},
      {"a Hann window", changed([](auto& s) { s.window = "hann"; }),
       "funasr_nano: unsupported frontend window \"hann\""},
      {"per-feature normalisation", changed([](auto& s) { s.normalize = "per_feature"; }),
       "funasr_nano: unsupported frontend normalize \"per_feature\""},
      {"a Slaney filterbank", changed([](auto& s) { s.fbank_style = "slaney"; }),
       "funasr_nano: unsupported fbank_style \"slaney\""},
  };
}

std::vector<BadFile> bad_keys() {
  return {
      {"a required size missing", without("stt.funasr_nano.encoder.sanm_shift"),
       "funasr_nano: required KV \"stt.funasr_nano.encoder.sanm_shift\" missing or wrong type"},
      {"a required float as text", retyped("stt.funasr_nano.adaptor.layer_norm_eps"),
       "funasr_nano: required KV \"stt.funasr_nano.adaptor.layer_norm_eps\" missing or wrong type"},
      {"the downsample rate missing", without("stt.funasr_nano.adaptor.downsample_rate"),
       "funasr_nano: required KV \"stt.funasr_nano.adaptor.downsample_rate\" missing or wrong type"},
      {"the dither missing", without("stt.frontend.dither"),
       "funasr_nano: required KV \"stt.frontend.dither\" missing or wrong type"},
      {"an optional flag as text", retyped("stt.frontend.apply_cmvn"),
       "funasr_nano: optional KV \"stt.frontend.apply_cmvn\" has wrong type"},
  };
}

GgufFixture with_vocab(const std::function<void(testkit::ByteBpeVocab&)>& change) {
  return changed([&](auto& s) { change(s.vocab); });
}

std::vector<BadFile> bad_tokenizers() {
  const int32_t pieces = testkit::byte_bpe_tokenizer(fixture::fixture_vocab()).size();
  return {
      {"no line feed piece", with_vocab([](auto& v) { std::erase(v.words, "\n"); }),
       "funasr_nano: chat-template piece \"\xC4\x8A\" not in tokenizer"},
      {"no user piece", with_vocab([](auto& v) { std::erase(v.words, "user"); }),
       "funasr_nano: chat-template piece \"user\" not in tokenizer"},
      {"a vocabulary the tokenizer does not have",
       with_u32("stt.funasr_nano.decoder.vocab_size", static_cast<uint32_t>(pieces + 1)),
       "funasr_nano: tokenizer vocab (" + std::to_string(pieces) + ") != decoder vocab_size (" +
           std::to_string(pieces + 1) + ")"},
      {"no eos", with_vocab([](auto& v) { v.eos.clear(); }), "funasr_nano: GGUF tokenizer has no eos_token_id"},
  };
}

std::vector<BadFile> bad_tensors() {
  const int64_t pieces = testkit::byte_bpe_tokenizer(fixture::fixture_vocab()).size();
  return {
      {"a memory kernel missing", without("enc.tp_encoders.0.attn.fsmn.weight"),
       "funasr_nano: missing tensor \"enc.tp_encoders.0.attn.fsmn.weight\""},
      {"a first block of the model width", with_tensor("enc.encoders0.0.attn.qkv.weight", GGML_TYPE_F32, {16, 48}),
       "funasr_nano: tensor \"enc.encoders0.0.attn.qkv.weight\" shape mismatch: expected ne[0]=24, got 16"},
      {"an adaptor norm in F16", with_tensor("adaptor.blocks.0.norm_ffn.bias", GGML_TYPE_F16, {32}),
       "funasr_nano: tensor \"adaptor.blocks.0.norm_ffn.bias\" type mismatch: expected one of {f32}, got f16"},
      {"an adaptor input of another width", with_tensor("adaptor.linear1.weight", GGML_TYPE_F32, {24, 24}),
       "funasr_nano: tensor \"adaptor.linear1.weight\" shape mismatch: expected ne[0]=16, got 24"},
      {"no per-head norm", without("dec.layers.1.attn.k_norm.weight"),
       "funasr_nano: missing tensor \"dec.layers.1.attn.k_norm.weight\""},
      {"no token embedding", without("dec.token_embd.weight"), "funasr_nano: missing tensor \"dec.token_embd.weight\""},
      {"an embedding of another width", with_tensor("dec.token_embd.weight", GGML_TYPE_F16, {31, pieces}),
       "funasr_nano: dec.token_embd.weight ne[0]=31, expected 32"},
      {"an embedding of another vocabulary", with_tensor("dec.token_embd.weight", GGML_TYPE_F16, {32, pieces + 1}),
       "funasr_nano: dec.token_embd.weight ne[1]=" + std::to_string(pieces + 1) + ", expected " +
           std::to_string(pieces)},
      {"a gate and an up of two types", with_tensor("dec.layers.1.ffn.gate.weight", GGML_TYPE_F16, {32, 32}),
       "funasr_nano: ffn gate/up dtype mismatch at layer 1"},
  };
}

TEST(FunAsrNanoLoad, EveryRefusedFileGivesItsMessageAndStatusFour) {
  for (auto* table : {&bad_hparams, &bad_keys, &bad_tokenizers, &bad_tensors}) {
    for (const BadFile& c : table()) {
      SCOPED_TRACE(c.name);
      LogCapture log;
      EXPECT_EQ(load_directly(c.file), ZELCOR_ERR_GGUF_LOAD);
      EXPECT_TRUE(log.contains(c.message)) << testing::PrintToString(log.lines());
    }
  }
}

}  // namespace
}  // namespace zelcor::funasr_nano::test
