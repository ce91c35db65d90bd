#include "lm_stub_architecture.h"

#include <chrono>
#include <memory>
#include <string>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "core/model/hparam_table.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"

namespace zelcor::testkit {
namespace {

constexpr const char* kCaller = "zelcor_lm_stub";

struct Keys {
  int32_t max_positions = 0, prompt_reserve = 0, output_reserve = 0, audio_token_ms = 0;
  bool tied = true, qk_norm = false, embedding_any_type = false;
  std::string layer_word;
};

int read_keys(const gguf_context* ctx, LmStubModel& m, Keys& k) {
  DecoderShape& s = m.shape;
  const HParamKey keys[] = {
      count_key("stt.zelcor_lm_stub.decoder.n_layers", &s.n_layers),
      size_key("stt.zelcor_lm_stub.decoder.hidden_size", &s.hidden),
      size_key("stt.zelcor_lm_stub.decoder.intermediate_size", &s.intermediate),
      size_key("stt.zelcor_lm_stub.decoder.n_heads", &s.n_heads),
      size_key("stt.zelcor_lm_stub.decoder.n_kv_heads", &s.n_kv_heads),
      size_key("stt.zelcor_lm_stub.decoder.head_dim", &s.head_dim),
      f32_key("stt.zelcor_lm_stub.decoder.rms_norm_eps", &m.hp.rms_eps),
      f32_key("stt.zelcor_lm_stub.decoder.rope_theta", &m.hp.rope_freq_base),
      size_key("stt.zelcor_lm_stub.decoder.max_position_embeddings", &k.max_positions),
      opt_bool_key("stt.zelcor_lm_stub.decoder.tie_word_embeddings", true, &k.tied),
      opt_bool_key("stt.zelcor_lm_stub.decoder.qk_norm", false, &k.qk_norm),
      opt_bool_key("stt.zelcor_lm_stub.decoder.embedding_any_type", false, &k.embedding_any_type),
      opt_str_key("stt.zelcor_lm_stub.decoder.layer_word", "blocks", &k.layer_word),
      size_key("stt.zelcor_lm_stub.decoder.vocab_size", &s.vocab),
      opt_size_key("stt.zelcor_lm_stub.prompt_reserve", 48, &k.prompt_reserve),
      opt_size_key("stt.zelcor_lm_stub.output_reserve", 256, &k.output_reserve),
      opt_size_key("stt.zelcor_lm_stub.audio_token_ms", 80, &k.audio_token_ms),
  };
  if (int status = read_hparam_table(ctx, keys, kCaller)) return status;
  m.hp.n_head = s.n_heads;
  m.hp.n_head_kv = s.n_kv_heads;
  m.hp.head_dim = s.head_dim;
  m.hp.rope_n_ctx_orig = k.max_positions;
  return ZELCOR_OK;
}

int load_weights(const ModelFile& file, const zelcor_model_load_params* params, LmStubModel& m,
                 const DecoderNaming& naming) {
  WeightLoadSteps steps;
  steps.bind = [&](ggml_context* weights) {
    return bind_decoder_tensors(weights, m.shape, naming, m.weights, kCaller);
  };
  if (int status = load_model_weights(file, params, kCaller, steps, m, &m.weights_ctx, &m.weights_buffer)) {
    return status;
  }
  return pack_decoder_gate_up(m.backend, m.shape, m.weights, m.packed, kCaller);
}

int lm_stub_load(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out) {
  const auto start = std::chrono::steady_clock::now();
  auto model = std::make_unique<LmStubModel>();
  model->ops = &lm_stub_ops();
  model->variant = file->variant.empty() ? "default" : file->variant;
  model->caps.native_sample_rate = 16000;
  model->feature_bits = 1u << 3;
  Keys keys;
  if (int status = read_keys(file->gguf, *model, keys)) return status;
  if (zelcor_status status = model->vocab.load(file->gguf)) return status;
  if (static_cast<int32_t>(model->vocab.pieces.size()) != model->shape.vocab) {
    log_printf(ZELCOR_LOG_ERROR, "%s: tokenizer vocab (%zu) != decoder vocab_size (%d)", kCaller,
               model->vocab.pieces.size(), model->shape.vocab);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  const DecoderNaming naming{keys.layer_word.c_str(), keys.qk_norm, keys.tied, keys.embedding_any_type};
  if (int status = load_weights(*file, params, *model, naming)) return status;
  model->context_sizing = decoder_context_sizing(
      static_cast<uint32_t>(keys.max_positions), static_cast<uint32_t>(keys.prompt_reserve),
      static_cast<uint32_t>(keys.output_reserve), keys.audio_token_ms, model->shape.n_kv_heads,
      model->shape.head_dim, model->shape.n_layers);
  model->load_us = elapsed_us(start);
  *out = model.release();
  return ZELCOR_OK;
}

int lm_stub_init_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out) {
  if (model->ops != &lm_stub_ops()) return ZELCOR_ERR_INVALID_ARGUMENT;
  auto session = std::make_unique<LmStubSession>();
  session->model = model;
  session->n_threads = params->n_threads;
  session->kv_cache_type = params->kv_cache_type;
  *out = session.release();
  return ZELCOR_OK;
}

const arch_ops kLmStubOps = {
    kLmStubArchName, &lm_stub_load, &lm_stub_init_session,
    nullptr,         nullptr,       nullptr,
    nullptr,         nullptr,       nullptr,
    nullptr,         nullptr,       nullptr,
};

}  // namespace

LmStubModel::~LmStubModel() {
  packed.release();
  if (weights_buffer != nullptr) ggml_backend_buffer_free(weights_buffer);
  if (weights_ctx != nullptr) ggml_free(weights_ctx);
}

const arch_ops& lm_stub_ops() { return kLmStubOps; }

}  // namespace zelcor::testkit
