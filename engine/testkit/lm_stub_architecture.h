#pragma once

#include "core/lm/decoder_block.h"
#include "core/lm/decoder_weights.h"
#include "core/lm/graph_ctx.h"
#include "core/model/arch_ops.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "core/text/tokenizer.h"

struct ggml_backend_buffer;
struct ggml_context;

// A test architecture made of the core's language-model pieces alone: its load reads the
// decoder's keys, checks the tokenizer against the vocabulary size, binds the decoder tensor
// table through the shared weight load, packs every layer's gate and up, and fills the context
// sizing block.
// It has no run slots: tests drive the causal_lm blocks over its weights. Keys, under
// stt.zelcor_lm_stub.:
//   decoder.{n_layers, hidden_size, intermediate_size, n_heads, n_kv_heads, head_dim,
//            max_position_embeddings, vocab_size} u32; decoder.{rms_norm_eps, rope_theta} f32;
//   decoder.tie_word_embeddings bool (true), decoder.qk_norm bool (false),
//   decoder.embedding_any_type bool (false), decoder.layer_word
//   string ("blocks"); prompt_reserve u32 (48), output_reserve u32 (256), audio_token_ms u32 (80).
// Register it with ArchRegistration(&lm_stub_ops()); users link zelcor_objects.
namespace zelcor::testkit {

inline constexpr const char* kLmStubArchName = "zelcor_lm_stub";

const arch_ops& lm_stub_ops();

struct LmStubModel : zelcor_model {
  ~LmStubModel() override;
  const Tokenizer* tokenizer() const override { return &vocab; }

  Tokenizer vocab;
  DecoderShape shape;
  CausalLmHparams hp;
  DecoderWeights weights;
  ggml_context* weights_ctx = nullptr;
  ggml_backend_buffer* weights_buffer = nullptr;
  GraphCtx packed;
};

struct LmStubSession : zelcor_session {};

}  // namespace zelcor::testkit
