// The core's language-model scaffolding through the test architecture: the decoder tensor table
// under each naming and head, every layer's packed gate and up, the context sizing block, and
// greedy decoding with the causal_lm blocks over the loaded weights.
#include "testkit/lm_stub_architecture.h"

#include <ggml-backend.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/model/arch_registry.h"
#include "support/temp_folder.h"
#include "testkit/block_greedy_decoder.h"
#include "testkit/byte_bpe_vocab.h"
#include "testkit/decoder_fixture.h"
#include "testkit/loaded_model.h"
#include "testkit/successor_decoder.h"

namespace zelcor::testkit {
namespace {

ByteBpeTokens small_vocab() {
  ByteBpeVocab v;
  v.words = {"Hello", " there", "\n"};
  v.specials = {"<|start|>", "<|end|>"};
  v.eos = "<|end|>";
  return byte_bpe_tokenizer(v);
}

// Words " t0" ... " t<n-1>" and the two specials.
ByteBpeTokens counting_vocab(int n) {
  ByteBpeVocab v;
  for (int i = 0; i < n; ++i) v.words.push_back(" t" + std::to_string(i));
  v.specials = {"<|start|>", "<|end|>"};
  v.eos = "<|end|>";
  return byte_bpe_tokenizer(v);
}

ref::DecoderDims dims32() {
  ref::DecoderDims dims;
  dims.d_model = 32;
  dims.d_ff = 32;
  dims.n_layer = 2;
  dims.hp = CausalLmHparams{4, 2, 8, 4096, 1e-6f, 10000.0f};
  return dims;
}

// The stub's keys and tokenizer, then the decoder tensors; `key_layer_word` replaces the naming's
// layer word in the keys alone.
GgufFixture lm_fixture(const ByteBpeTokens& tokens, ref::LmRef& lm, const ref::DecoderDims& dims,
                       const DecoderNaming& naming, ggml_type type, const std::set<std::string>& omit = {},
                       const char* key_layer_word = nullptr) {
  const std::string k = "stt.zelcor_lm_stub.decoder.";
  GgufFixture f;
  f.set_str("general.architecture", kLmStubArchName)
      .set_u32(k + "n_layers", static_cast<uint32_t>(dims.n_layer))
      .set_u32(k + "hidden_size", static_cast<uint32_t>(dims.d_model))
      .set_u32(k + "intermediate_size", static_cast<uint32_t>(dims.d_ff))
      .set_u32(k + "n_heads", static_cast<uint32_t>(dims.hp.n_head))
      .set_u32(k + "n_kv_heads", static_cast<uint32_t>(dims.hp.n_head_kv))
      .set_u32(k + "head_dim", static_cast<uint32_t>(dims.hp.head_dim))
      .set_f32(k + "rms_norm_eps", dims.hp.rms_eps)
      .set_f32(k + "rope_theta", dims.hp.rope_freq_base)
      .set_u32(k + "max_position_embeddings", static_cast<uint32_t>(dims.hp.rope_n_ctx_orig))
      .set_bool(k + "tie_word_embeddings", naming.tied_head)
      .set_bool(k + "qk_norm", naming.qk_norm)
      .set_bool(k + "embedding_any_type", naming.embedding_any_type)
      .set_str(k + "layer_word", key_layer_word != nullptr ? key_layer_word : naming.layer_word)
      .set_u32(k + "vocab_size", static_cast<uint32_t>(lm.vocab))
      .set_tokenizer(tokens.block);
  add_decoder_tensors(f, lm, dims, naming, type, omit);
  return f;
}

std::vector<uint8_t> tensor_bytes(const ggml_tensor* t) {
  std::vector<uint8_t> bytes(ggml_nbytes(t));
  ggml_backend_tensor_get(t, bytes.data(), 0, bytes.size());
  return bytes;
}

class LmStubTest : public ::testing::Test {
 protected:
  ArchRegistration registration_{&lm_stub_ops()};
};

TEST_F(LmStubTest, EveryNamingAndHeadLoadsPacksAndMatchesTheReference) {
  ASSERT_TRUE(registration_.registered());
  struct Case {
    const char* layer_word;
    bool tied, qk_norm, embedding_any_type;
    ggml_type type;
    double tolerance;
  };
  const Case cases[] = {
      {"blocks", true, true, false, GGML_TYPE_F32, 1e-5},
      {"layers", false, false, false, GGML_TYPE_F16, 2e-3},
      {"blocks", false, true, true, GGML_TYPE_BF16, 1e-2},
      {"layers", true, false, true, GGML_TYPE_Q8_0, 3e-2},
  };
  const ByteBpeTokens tokens = small_vocab();
  const ref::DecoderDims dims = dims32();
  const std::vector<int32_t> prompt = {tokens.id("<|start|>"), tokens.id("Hello"), tokens.id(" there"),
                                       tokens.id("\n")};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.layer_word << (c.tied ? " tied " : " untied ")
                                    << ggml_type_name(c.type));
    ref::LmRef lm = seeded_lm(dims, tokens.size(), 5, c.qk_norm, !c.tied);
    const DecoderNaming naming{c.layer_word, c.qk_norm, c.tied, c.embedding_any_type};
    LoadedModel loaded(lm_fixture(tokens, lm, dims, naming, c.type));
    ASSERT_EQ(loaded.load_status, ZELCOR_OK);
    const auto& model = *static_cast<const LmStubModel*>(loaded.model);
    ASSERT_EQ(model.weights.layers.size(), 2u);
    const DecoderLayerWeights& layer1 = model.weights.layers[1];
    EXPECT_EQ(std::string(ggml_get_name(layer1.gate)),
              std::string("dec.") + c.layer_word + ".1.ffn.gate.weight");
    EXPECT_EQ(layer1.q_norm != nullptr, c.qk_norm);
    EXPECT_EQ(model.weights.output == nullptr, c.tied);
    EXPECT_EQ(model.weights.head(), c.tied ? model.weights.token_embd : model.weights.output);
    for (const DecoderLayerWeights& l : model.weights.layers) {
      ASSERT_NE(l.gate_up, nullptr);
      EXPECT_EQ(l.gate_up->type, c.type);
      EXPECT_EQ(l.gate_up->ne[0], dims.d_model);
      EXPECT_EQ(l.gate_up->ne[1], 2 * dims.d_ff);
      std::vector<uint8_t> want = tensor_bytes(l.gate);
      const std::vector<uint8_t> up = tensor_bytes(l.up);
      want.insert(want.end(), up.begin(), up.end());
      EXPECT_EQ(tensor_bytes(l.gate_up), want) << "the gate rows, then the up rows";
    }
    BlockGreedyDecoder runner(model.backend, model.weights, model.hp, 1024, c.type == GGML_TYPE_F32 ? 0 : 1);
    const std::vector<float> logits = runner.prefill(prompt);
    const ref::Vec expected = ref::lm_logits(lm, dims, ref::embed_tokens(lm, dims, prompt)).back();
    // Errors relative to the largest logit: the quantised products round their activations too.
    double largest = 0;
    for (double e : expected) largest = std::max(largest, std::abs(e));
    EXPECT_LT(ref::max_relative_error(logits, expected, largest), c.tolerance);
  }
}

TEST_F(LmStubTest, FilesThatBreakTheTableAreRefusedWithTheirMessages) {
  const ByteBpeTokens tokens = small_vocab();
  const ref::DecoderDims dims = dims32();
  const DecoderNaming tied{"blocks", true, true, false};
  const DecoderNaming untied{"blocks", true, false, false};
  struct Case {
    const char* name;
    GgufFixture fixture;
    std::string message;
  };
  std::vector<Case> cases;
  auto make = [&](const DecoderNaming& naming, const std::set<std::string>& omit = {}) {
    ref::LmRef lm = seeded_lm(dims, tokens.size(), 6, naming.qk_norm, !naming.tied_head);
    return lm_fixture(tokens, lm, dims, naming, GGML_TYPE_F32, omit);
  };
  cases.push_back({"untied head without its matrix", make(untied, {"dec.output.weight"}),
                   "zelcor_lm_stub: missing tensor \"dec.output.weight\""});
  cases.push_back({"per-head norms missing", make(tied, {"dec.blocks.1.attn.k_norm.weight"}),
                   "zelcor_lm_stub: missing tensor \"dec.blocks.1.attn.k_norm.weight\""});
  {
    GgufFixture f = make(tied, {"dec.blocks.1.ffn.up.weight"});
    f.add_seeded_tensor("dec.blocks.1.ffn.up.weight", GGML_TYPE_F16, {dims.d_model, dims.d_ff}, 1);
    cases.push_back(
        {"gate and up of two types", f, "zelcor_lm_stub: ffn gate/up dtype mismatch at layer 1 (0 vs 1)"});
  }
  {
    GgufFixture f = make(tied, {"dec.token_embd.weight"});
    f.add_seeded_tensor("dec.token_embd.weight", GGML_TYPE_F32, {dims.d_model, tokens.size() + 1}, 1);
    cases.push_back({"embedding of another vocabulary", f,
                     "zelcor_lm_stub: tensor \"dec.token_embd.weight\" shape mismatch: expected ne[1]=" +
                         std::to_string(tokens.size()) + ", got " + std::to_string(tokens.size() + 1)});
  }
  {
    const DecoderNaming any_type{"blocks", false, true, true};
    GgufFixture f = make(any_type, {"dec.token_embd.weight"});
    f.add_seeded_tensor("dec.token_embd.weight", GGML_TYPE_F32, {dims.d_model, tokens.size() + 1}, 1);
    cases.push_back({"embedding of any type and another vocabulary", f,
                     "zelcor_lm_stub: dec.token_embd.weight ne[1]=" + std::to_string(tokens.size() + 1) +
                         ", expected " + std::to_string(tokens.size())});
  }
  {
    ref::LmRef lm = seeded_lm(dims, tokens.size(), 6, true, false);
    cases.push_back({"another layer word", lm_fixture(tokens, lm, dims, tied, GGML_TYPE_F32, {}, "layers"),
                     "zelcor_lm_stub: missing tensor \"dec.layers.0.norm_attn.weight\""});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(load_status_of(c.fixture), ZELCOR_ERR_GGUF_LOAD);
    EXPECT_TRUE(log.contains(c.message)) << testing::PrintToString(log.lines());
  }
}

TEST_F(LmStubTest, KeysOfTheWrongKindOrSizeAreRefused) {
  const ByteBpeTokens tokens = small_vocab();
  const ref::DecoderDims dims = dims32();
  const DecoderNaming layers{"layers", false, true, false};
  struct Case {
    const char* name;
    bool string_reserve;
    int64_t vocab;
    std::string message;
  };
  const Case cases[] = {
      {"an optional size as a string", true, tokens.size(),
       "zelcor_lm_stub: \"stt.zelcor_lm_stub.prompt_reserve\" has wrong type"},
      {"a vocabulary the tokenizer does not have", false, tokens.size() + 2,
       "zelcor_lm_stub: tokenizer vocab (" + std::to_string(tokens.size()) + ") != decoder vocab_size (" +
           std::to_string(tokens.size() + 2) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ref::LmRef lm = seeded_lm(dims, c.vocab, 7, false, false);
    GgufFixture f = lm_fixture(tokens, lm, dims, layers, GGML_TYPE_F32);
    if (c.string_reserve) f.set_str("stt.zelcor_lm_stub.prompt_reserve", "48");
    LogCapture log;
    EXPECT_EQ(load_status_of(f), ZELCOR_ERR_GGUF_LOAD);
    EXPECT_TRUE(log.contains(c.message)) << testing::PrintToString(log.lines());
  }
}

TEST_F(LmStubTest, ACutFileFailsWhileItsTensorsAreRead) {
  const ByteBpeTokens tokens = small_vocab();
  const ref::DecoderDims dims = dims32();
  ref::LmRef lm = seeded_lm(dims, tokens.size(), 8, false, false);
  const GgufFixture f =
      lm_fixture(tokens, lm, dims, DecoderNaming{"layers", false, true, false}, GGML_TYPE_F16);
  const std::string path = ::quorvel::test_support::process_temp_path("zelcor_lm_stub_") + "cut.gguf";
  f.write_truncated(path, "dec.layers.1.ffn.up.weight", 10);
  zelcor_model_load_params params;
  zelcor_model_load_params_init(&params);
  params.backend = ZELCOR_BACKEND_CPU;
  zelcor_model* model = nullptr;
  LogCapture log;
  EXPECT_EQ(zelcor_model_load_file(path.c_str(), &params, &model), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(model, nullptr);
  EXPECT_TRUE(log.contains("zelcor_lm_stub: short read for tensor \"dec.layers.1.ffn.up.weight\""))
      << testing::PrintToString(log.lines());
}

TEST_F(LmStubTest, TheContextSizingBlockComesFromTheDecoderShape) {
  const ByteBpeTokens tokens = small_vocab();
  const ref::DecoderDims dims = dims32();
  ref::LmRef lm = seeded_lm(dims, tokens.size(), 9, false, false);
  GgufFixture f = lm_fixture(tokens, lm, dims, DecoderNaming{"blocks", false, true, false}, GGML_TYPE_F32);
  f.set_u32("stt.zelcor_lm_stub.output_reserve", 100).set_u32("stt.zelcor_lm_stub.audio_token_ms", 40);
  LoadedModel loaded(f);
  ASSERT_EQ(loaded.load_status, ZELCOR_OK);
  const ContextSizing& sizing = loaded.model->context_sizing;
  EXPECT_TRUE(sizing.present);
  EXPECT_EQ(sizing.max_context, 4096u);
  EXPECT_EQ(sizing.prompt_reserve, 48u) << "the default of an absent optional size";
  EXPECT_EQ(sizing.output_reserve, 100u);
  EXPECT_EQ(sizing.ms_per_audio_token, 40.0);
  EXPECT_EQ(sizing.kv_values_per_token, 2u * 8u * 2u * 2u)
      << "kv heads x head size x layers x (keys, values)";
}

// 180 tokens through the blocks' steps, each the successor of the one before; the text of the
// output is the script's.
TEST_F(LmStubTest, TheSuccessorDecoderEmitsALongScriptThroughTheSteps) {
  const ByteBpeTokens tokens = counting_vocab(180);
  ref::DecoderDims dims = dims32();
  dims.d_ff = 192;
  std::vector<int32_t> script = {tokens.id("<|start|>")};
  std::string text;
  for (int i = 0; i < 180; ++i) {
    script.push_back(tokens.id(" t" + std::to_string(i)));
    text += " t" + std::to_string(i);
  }
  script.push_back(tokens.id("<|end|>"));
  ref::LmRef lm = successor_lm(dims, tokens.size(), script, true, false, 3);
  LoadedModel loaded(lm_fixture(tokens, lm, dims, DecoderNaming{"blocks", true, true, false}, GGML_TYPE_F16));
  ASSERT_EQ(loaded.load_status, ZELCOR_OK);
  const auto& model = *static_cast<const LmStubModel*>(loaded.model);
  BlockGreedyDecoder runner(model.backend, model.weights, model.hp, 1024, 1);
  const std::vector<int32_t> prompt = {tokens.id("<|end|>"), tokens.id(" t7"), tokens.id("<|start|>")};
  const std::vector<int32_t> out = runner.decode(prompt, tokens.id("<|end|>"), 400, 256);
  EXPECT_EQ(out, std::vector<int32_t>(script.begin() + 1, script.end()));
  EXPECT_EQ(model.vocab.decode(out.data(), static_cast<int64_t>(out.size()) - 1), text);
}

}  // namespace
}  // namespace zelcor::testkit
