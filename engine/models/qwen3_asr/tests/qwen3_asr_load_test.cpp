// Loading Qwen3-ASR files: the values the load derives, the packed feed-forward weights of every
// weight type, the sessions, and one row per refused file with its message.
#include <ggml-backend.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "models/gigaam/gigaam_arch.h"
#include "models/qwen3_asr/qwen3_asr_arch.h"
#include "qwen3_asr_test_support.h"
#include "testkit/arch_slot_load.h"
#include "testkit/loaded_model.h"

namespace zelcor::qwen3_asr::test {
namespace {

using fixture::make_qwen3_asr_fixture;
using fixture::Qwen3AsrFixture;
using fixture::Qwen3AsrFixtureSpec;
using testkit::GgufFixture;
using testkit::LogCapture;

std::vector<uint8_t> bytes_of(const ggml_tensor* t) {
  std::vector<uint8_t> bytes(ggml_nbytes(t));
  ggml_backend_tensor_get(t, bytes.data(), 0, bytes.size());
  return bytes;
}

// Decoder matrices of K-quant rows: every one of them 256 values wide.
Qwen3AsrFixtureSpec wide_spec() {
  Qwen3AsrFixtureSpec s;
  s.hidden = 256;
  s.intermediate = 256;
  s.head_dim = 64;
  s.mrope_t = 16;
  s.mrope_h = 8;
  s.mrope_w = 8;
  s.dec_layers = 1;
  return s;
}

TEST(Qwen3AsrLoad, AFileWithoutAVariantLoadsWithTheArchitecturesValues) {
  const Qwen3AsrFixture fx = make_qwen3_asr_fixture();
  LoadedQwen m(fx.file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const QwenAsrModel& model = m.model();
  EXPECT_EQ(model.variant, "qwen3-asr");
  EXPECT_EQ(model.caps.native_sample_rate, 16000);
  EXPECT_FALSE(model.caps.supports_translate);
  for (int bit :
       {3, static_cast<int>(ZELCOR_FEATURE_VOCABULARY), static_cast<int>(ZELCOR_FEATURE_CONTEXT_PROMPT)})
    EXPECT_EQ(zelcor_model_supports(m.handle, bit), 1) << bit;
  for (zelcor_feature bit : {ZELCOR_FEATURE_PNC, ZELCOR_FEATURE_DIARIZATION, ZELCOR_FEATURE_INSTRUCT})
    EXPECT_EQ(zelcor_model_supports(m.handle, bit), 0) << bit;

  const ContextSizing& sizing = model.context_sizing;
  EXPECT_TRUE(sizing.present);
  EXPECT_EQ(sizing.max_context, 4096u);
  EXPECT_EQ(sizing.prompt_reserve, 48u);
  EXPECT_EQ(sizing.output_reserve, 256u);
  EXPECT_EQ(sizing.ms_per_audio_token, 80.0);
  EXPECT_EQ(sizing.kv_values_per_token, 2u * 8u * 2u * 2u)
      << "kv heads x head size x layers x (keys, values)";

  const QwenAsrChatIds& chat = model.chat;
  EXPECT_EQ(chat.im_start, fx.tokens.id("<|im_start|>"));
  EXPECT_EQ(chat.im_end, fx.tokens.id("<|im_end|>"));
  EXPECT_EQ(chat.newline, fx.tokens.id("\n"));
  EXPECT_EQ(chat.system, fx.tokens.id("system"));
  EXPECT_EQ(chat.user, fx.tokens.id("user"));
  EXPECT_EQ(chat.assistant, fx.tokens.id("assistant"));
  EXPECT_EQ(model.hp.eos_id, fx.tokens.id("<|im_end|>"));
  EXPECT_EQ(model.hp.bos_id, -1);
  EXPECT_EQ(model.hp.n_pieces, fx.tokens.size());
  EXPECT_EQ(model.hp.audio_token_id, fx.tokens.id("<|audio_pad|>"));
  EXPECT_EQ(model.hp.chunk_length, 30);
  EXPECT_FALSE(model.chat_template.empty());
  ASSERT_NE(model.frontend, nullptr);
  EXPECT_EQ(model.frontend->config().window_table.size(), 400u) << "the file's window";
  EXPECT_EQ(model.frontend->config().global_log_mel_max, 1.5f);

  GgufFixture named = make_qwen3_asr_fixture().file;
  named.set_str("stt.variant", "qwen3-asr-0.6b");
  LoadedQwen variant(named);
  ASSERT_EQ(variant.load_status, ZELCOR_OK);
  EXPECT_EQ(variant.model().variant, "qwen3-asr-0.6b");
}

TEST(Qwen3AsrLoad, TheLongestAudioLeavesThePromptAndOutputReserves) {
  struct Case {
    uint32_t positions, hop, rate;
    int64_t ms;
  };
  const Case cases[] = {
      {304, 160, 16000, 0},
      {305, 160, 16000, 80},
      {4096, 160, 16000, 303360},
      {305, 160, 8000, 160},
  };
  for (const Case& c : cases) {
    Qwen3AsrFixtureSpec s;
    s.max_positions = c.positions;
    s.hop_length = c.hop;
    s.sample_rate = c.rate;
    LoadedQwen m(make_qwen3_asr_fixture(s).file);
    ASSERT_EQ(m.load_status, ZELCOR_OK) << c.positions;
    EXPECT_EQ(m.model().caps.max_audio_ms, c.ms)
        << c.positions << " positions, hop " << c.hop << " at " << c.rate;
    EXPECT_DOUBLE_EQ(m.model().context_sizing.ms_per_audio_token, c.hop * 8000.0 / c.rate);
  }
}

// Every layer's gate and up end up in one [H, 2I] tensor of their type, the gate rows first.
TEST(Qwen3AsrLoad, EachWeightTypePacksTheGateRowsBeforeTheUpRows) {
  struct Case {
    const char* name;
    Qwen3AsrFixtureSpec spec;
    ggml_type dec, enc, conv;
  };
  const Case cases[] = {
      {"F32", {}, GGML_TYPE_F32, GGML_TYPE_F32, GGML_TYPE_F32},
      {"F16", {}, GGML_TYPE_F16, GGML_TYPE_F16, GGML_TYPE_F16},
      {"BF16", {}, GGML_TYPE_BF16, GGML_TYPE_BF16, GGML_TYPE_F32},
      {"Q8_0", {}, GGML_TYPE_Q8_0, GGML_TYPE_F16, GGML_TYPE_F16},
      {"Q4_K", wide_spec(), GGML_TYPE_Q4_K, GGML_TYPE_F32, GGML_TYPE_F32},
      {"Q5_K", wide_spec(), GGML_TYPE_Q5_K, GGML_TYPE_F32, GGML_TYPE_F32},
      {"Q6_K", wide_spec(), GGML_TYPE_Q6_K, GGML_TYPE_F32, GGML_TYPE_F32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Qwen3AsrFixtureSpec s = c.spec;
    s.dec_matrix_type = c.dec;
    s.enc_matrix_type = c.enc;
    s.conv_type = c.conv;
    LoadedQwen m(make_qwen3_asr_fixture(s).file);
    ASSERT_EQ(m.load_status, ZELCOR_OK);
    const QwenAsrWeights& w = m.model().weights;
    EXPECT_EQ(w.conv_w[1]->type, c.conv);
    EXPECT_EQ(w.enc_layers[0].fc1_w->type, c.enc);
    ASSERT_EQ(w.dec.layers.size(), s.dec_layers);
    for (const DecoderLayerWeights& l : w.dec.layers) {
      ASSERT_NE(l.gate_up, nullptr);
      EXPECT_EQ(l.gate_up->type, c.dec);
      EXPECT_EQ(l.gate_up->ne[0], s.hidden);
      EXPECT_EQ(l.gate_up->ne[1], 2 * s.intermediate);
      std::vector<uint8_t> want = bytes_of(l.gate);
      const std::vector<uint8_t> up = bytes_of(l.up);
      want.insert(want.end(), up.begin(), up.end());
      EXPECT_EQ(bytes_of(l.gate_up), want);
      EXPECT_NE(l.q_norm, nullptr);
      EXPECT_NE(l.k_norm, nullptr);
    }
    EXPECT_EQ(w.dec.head(), w.dec.token_embd) << "tied head";
  }
}

TEST(Qwen3AsrSession, TheCacheTypeAndContextComeFromTheParameters) {
  const Qwen3AsrFixture fx = make_qwen3_asr_fixture();
  LoadedQwen m(fx.file, 1);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  const KvCache& kv = m.session().kv;
  EXPECT_EQ(kv.n_ctx, 2048);
  EXPECT_EQ(kv.n_layer, 2);
  EXPECT_EQ(kv.k->type, GGML_TYPE_F32);
  EXPECT_EQ(ggml_nelements(kv.k), 2048 * 2 * 8 * 2);
  EXPECT_EQ(m.session().kv_batched.k, nullptr);

  struct Case {
    size_t struct_size;
    int32_t kv_type;
    int32_t n_ctx;
    ggml_type cells;
    int32_t want_ctx;
  };
  const Case cases[] = {
      {sizeof(zelcor_session_params), 0, 3000, GGML_TYPE_F16, 3000},
      {sizeof(zelcor_session_params), 2, 0, GGML_TYPE_F16, 0},
      {16, 1, 3000, GGML_TYPE_F32, 0},
  };
  for (const Case& c : cases) {
    zelcor_session_params params;
    zelcor_session_params_init(&params);
    params.struct_size = c.struct_size;
    params.kv_cache_type = c.kv_type;
    params.n_ctx = c.n_ctx;
    zelcor_session* session = nullptr;
    ASSERT_EQ(zelcor_session_init(m.handle, &params, &session), ZELCOR_OK);
    const auto& s = *static_cast<QwenAsrSession*>(session);
    EXPECT_EQ(s.kv.k->type, c.cells) << c.kv_type;
    EXPECT_EQ(s.n_ctx, c.want_ctx) << "struct_size " << c.struct_size;
    zelcor_session_free(session);
  }

  zelcor_model other;
  other.ops = &gigaam::gigaam_ops();
  zelcor_session_params params;
  zelcor_session_params_init(&params);
  zelcor_session* untouched = reinterpret_cast<zelcor_session*>(&other);
  EXPECT_EQ(init_session(&other, &params, &untouched), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(untouched, reinterpret_cast<zelcor_session*>(&other));
}

TEST(Qwen3AsrSession, FlashAttentionIsOnForTheDecoderUnlessTheEnvironmentSays) {
  const Qwen3AsrFixture fx = make_qwen3_asr_fixture();
  struct Case {
    const char* variable;
    bool encoder, decoder;
  };
  const Case cases[] = {
      {nullptr, false, true}, {"ZELCOR_NO_FLASH", false, false}, {"ZELCOR_FORCE_FLASH", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable != nullptr ? c.variable : "no variable");
    if (c.variable != nullptr) ::setenv(c.variable, "1", 1);
    LoadedQwen m(fx.file);
    if (c.variable != nullptr) ::unsetenv(c.variable);
    ASSERT_EQ(m.session_status, ZELCOR_OK);
    EXPECT_EQ(m.session().encoder_flash, c.encoder);
    EXPECT_EQ(m.session().decoder_flash, c.decoder);
  }
}

// Loads through the architecture's own slot, so that the out pointer can be watched.
int load_directly(const GgufFixture& fixture,
                  const std::function<void(const std::string&)>& write = nullptr) {
  const testkit::FixtureFile file(fixture);
  if (write) write(file.path());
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

GgufFixture with_u32(const std::string& key, uint32_t value, Qwen3AsrFixtureSpec s = {}) {
  s.omit.insert(key);
  GgufFixture f = make_qwen3_asr_fixture(s).file;
  f.set_u32(key, value);
  return f;
}

GgufFixture with_str(const std::string& key, const std::string& value) {
  Qwen3AsrFixtureSpec s;
  s.omit.insert(key);
  GgufFixture f = make_qwen3_asr_fixture(s).file;
  f.set_str(key, value);
  return f;
}

GgufFixture with_bool(const std::string& key, bool value) {
  Qwen3AsrFixtureSpec s;
  s.omit.insert(key);
  GgufFixture f = make_qwen3_asr_fixture(s).file;
  f.set_bool(key, value);
  return f;
}

GgufFixture without(const std::string& name) {
  Qwen3AsrFixtureSpec s;
  s.omit.insert(name);
  return make_qwen3_asr_fixture(s).file;
}

GgufFixture with_tensor(const std::string& name, ggml_type type, std::vector<int64_t> ne,
                        Qwen3AsrFixtureSpec s = {}) {
  s.omit.insert(name);
  GgufFixture f = make_qwen3_asr_fixture(s).file;
  f.add_seeded_tensor(name, type, std::move(ne), 3, 0.3f);
  return f;
}

GgufFixture with_vocab(const std::function<void(testkit::ByteBpeVocab&)>& change) {
  Qwen3AsrFixtureSpec s;
  change(s.vocab);
  return make_qwen3_asr_fixture(s).file;
}

std::vector<BadFile> bad_hparams() {
  const std::string e = "stt.qwen3_asr.encoder.", d = "stt.qwen3_asr.decoder.";
  return {
      {"an encoder size of 0", with_u32(e + "n_heads", 0), "qwen3_asr: encoder hparams must be positive"},
      {"encoder heads that do not split d_model", with_u32(e + "n_heads", 3),
       "qwen3_asr: encoder d_model (16) not divisible by n_heads (3)"},
      {"a decoder size of 0", with_u32(d + "intermediate_size", 0),
       "qwen3_asr: decoder hparams must be positive"},
      {"kv heads that do not group the heads", with_u32(d + "n_kv_heads", 3),
       "qwen3_asr: n_heads (4) not divisible by n_kv_heads (3)"},
      {"an odd decoder head", with_u32(d + "head_dim", 9), "qwen3_asr: decoder head_dim (9) must be even"},
      {"a GELU decoder", with_str(d + "hidden_act", "gelu"),
       "qwen3_asr: unsupported decoder hidden_act \"gelu\" (only silu/swish)"},
      {"a ReLU encoder", with_str(e + "activation", "relu"),
       "qwen3_asr: unsupported encoder activation \"relu\" (only gelu)"},
      {"a filterbank front end", with_str("stt.frontend.type", "fbank"),
       "qwen3_asr: unsupported frontend type \"fbank\""},
      {"an untied head", with_bool(d + "tie_word_embeddings", false),
       "qwen3_asr: decoder.tie_word_embeddings=false is not supported in this port (graph assumes tied "
       "lm_head)"},
      {"rotary sections that miss half a head", with_u32(d + "rope_mrope_section_t", 3),
       "qwen3_asr: mrope_section t+h+w (5) != head_dim/2 (4); single-modality RoPE reduction no longer "
       "valid"},
      {"sections that are not interleaved", with_bool(d + "rope_mrope_interleaved", false),
       "qwen3_asr: dec_rope_mrope_interleaved=false is not supported; the decoder graph assumes the "
       "interleaved "
       "MRoPE layout"},
      {"a projector narrower than the decoder", with_u32(e + "output_dim", 16),
       "qwen3_asr: enc_output_dim (16) != dec_hidden (32); audio injection requires matching dims"},
  };
}

std::vector<BadFile> bad_keys() {
  return {
      {"a required size missing", without("stt.qwen3_asr.encoder.n_window"),
       "qwen3_asr: required KV \"stt.qwen3_asr.encoder.n_window\" missing or wrong type"},
      {"a required float as text", with_str("stt.qwen3_asr.decoder.rms_norm_eps", "1e-6"),
       "qwen3_asr: required KV \"stt.qwen3_asr.decoder.rms_norm_eps\" missing or wrong type"},
      {"an audio id missing", without("stt.qwen3_asr.audio_end_token_id"),
       "qwen3_asr: required KV \"stt.qwen3_asr.audio_end_token_id\" missing or wrong type"},
      {"a front-end count as text", with_str("stt.frontend.chunk_length", "30"),
       "qwen3_asr: \"stt.frontend.chunk_length\" has wrong type"},
      {"an optional flag as a number", with_u32("stt.frontend.center", 1),
       "qwen3_asr: optional KV \"stt.frontend.center\" has wrong type"},
      {"a chat template as a number", with_u32("tokenizer.chat_template", 1),
       "qwen3_asr: optional KV \"tokenizer.chat_template\" has wrong type"},
  };
}

std::vector<BadFile> bad_tokenizers() {
  const int32_t pieces = testkit::byte_bpe_tokenizer(fixture::fixture_vocab()).size();
  return {
      {"no line feed piece", with_vocab([](auto& v) { std::erase(v.words, "\n"); }),
       "qwen3_asr: chat-template piece \"\xC4\x8A\" not in tokenizer"},
      {"no assistant piece", with_vocab([](auto& v) { std::erase(v.words, "assistant"); }),
       "qwen3_asr: chat-template piece \"assistant\" not in tokenizer"},
      {"no end of turn", with_vocab([](auto& v) {
         std::erase(v.specials, "<|im_end|>");
         v.eos.clear();
       }),
       "qwen3_asr: chat-template piece \"<|im_end|>\" not in tokenizer"},
      {"a vocabulary the tokenizer does not have",
       with_u32("stt.qwen3_asr.decoder.vocab_size", static_cast<uint32_t>(pieces + 1)),
       "qwen3_asr: tokenizer vocab (" + std::to_string(pieces) + ") != decoder vocab_size (" +
           std::to_string(pieces + 1) + ")"},
      {"no eos", with_vocab([](auto& v) { v.eos.clear(); }), "qwen3_asr: GGUF tokenizer has no eos_token_id"},
  };
}

std::vector<BadFile> bad_tensors() {
  const int64_t pieces = testkit::byte_bpe_tokenizer(fixture::fixture_vocab()).size();
  Qwen3AsrFixtureSpec mixed = wide_spec();
  mixed.dec_layers = 2;
  mixed.dec_matrix_type = GGML_TYPE_Q8_0;
  return {
      {"a window of another length", with_tensor("frontend.window", GGML_TYPE_F32, {399}),
       "qwen3_asr: tensor \"frontend.window\" has 399 elements, expected 400"},
      {"a block bias missing", without("enc.blocks.1.ffn.fc2.bias"),
       "qwen3_asr: missing tensor \"enc.blocks.1.ffn.fc2.bias\""},
      {"a convolution kernel in BF16", with_tensor("enc.conv.1.weight", GGML_TYPE_BF16, {3, 3, 4, 4}),
       "qwen3_asr: tensor \"enc.conv.1.weight\" type mismatch: expected one of {f32,f16}, got bf16"},
      {"a norm in F16", with_tensor("enc.ln_post.bias", GGML_TYPE_F16, {16}),
       "qwen3_asr: tensor \"enc.ln_post.bias\" type mismatch: expected one of {f32}, got f16"},
      {"a stem projection of another width", with_tensor("enc.conv_out.weight", GGML_TYPE_F32, {8, 15}),
       "qwen3_asr: tensor \"enc.conv_out.weight\" shape mismatch: expected ne[1]=16, got 15"},
      {"a stem projection for other mel bins", with_tensor("enc.conv_out.weight", GGML_TYPE_F32, {12, 16}),
       "qwen3_asr: tensor \"enc.conv_out.weight\" shape mismatch: expected ne[0]=8, got 12"},
      {"no per-head norm", without("dec.blocks.0.attn.q_norm.weight"),
       "qwen3_asr: missing tensor \"dec.blocks.0.attn.q_norm.weight\""},
      {"no token embedding", without("dec.token_embd.weight"),
       "qwen3_asr: missing tensor \"dec.token_embd.weight\""},
      {"an embedding of another width", with_tensor("dec.token_embd.weight", GGML_TYPE_F16, {31, pieces}),
       "qwen3_asr: dec.token_embd.weight ne[0]=31, expected 32"},
      {"an embedding of another vocabulary",
       with_tensor("dec.token_embd.weight", GGML_TYPE_F16, {32, pieces + 1}),
       "qwen3_asr: dec.token_embd.weight ne[1]=" + std::to_string(pieces + 1) + ", expected " +
           std::to_string(pieces)},
      {"a gate and an up of two types",
       with_tensor("dec.blocks.1.ffn.gate.weight", GGML_TYPE_Q4_K, {256, 256}, mixed),
       "qwen3_asr: ffn gate/up dtype mismatch at layer 1 (12 vs 8)"},
  };
}

TEST(Qwen3AsrLoad, EveryRefusedFileGivesItsMessageAndStatusFour) {
  for (auto* table : {&bad_hparams, &bad_keys, &bad_tokenizers, &bad_tensors}) {
    for (const BadFile& c : table()) {
      SCOPED_TRACE(c.name);
      LogCapture log;
      EXPECT_EQ(load_directly(c.file), ZELCOR_ERR_GGUF_LOAD);
      EXPECT_TRUE(log.contains(c.message)) << testing::PrintToString(log.lines());
    }
  }
}

TEST(Qwen3AsrLoad, AFileWithoutAWindowTableLoadsAndACutFileDoesNot) {
  EXPECT_EQ(load_directly(without("frontend.window")), ZELCOR_OK);
  const GgufFixture f = make_qwen3_asr_fixture().file;
  LogCapture log;
  EXPECT_EQ(
      load_directly(
          f, [&](const std::string& path) { f.write_truncated(path, "dec.blocks.1.ffn.up.weight", 10); }),
      ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("qwen3_asr: short read for tensor \"dec.blocks.1.ffn.up.weight\""))
      << testing::PrintToString(log.lines());
}

}  // namespace
}  // namespace zelcor::qwen3_asr::test
