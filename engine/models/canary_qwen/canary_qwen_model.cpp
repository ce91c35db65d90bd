#include "models/canary_qwen/canary_qwen_model.h"

#include <algorithm>
#include <chrono>

#include <ggml-backend.h>

#include "core/backend/env_switches.h"
#include "core/backend/guarded_free.h"
#include "core/lm/session_kv_cache.h"
#include "core/model/mel_frontend_load.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"
#include "core/text/vocabulary_check.h"
#include "models/canary_qwen/canary_qwen_arch.h"
#include "models/canary_qwen/canary_qwen_prepare.h"

namespace zelcor::canary_qwen {
namespace {

constexpr const char* kCaller = "canary_qwen";

void apply_model_defaults(CanaryQwenModel& model) {
  model.caps.native_sample_rate = 16000;
  model.caps.max_timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  model.caps.supports_translate = false;
  model.feature_bits |= uint64_t{1} << 3;
  model.set_languages({});
}

void set_context_sizing(CanaryQwenModel& model) {
  const CanaryQwenHparams& hp = model.hp;
  const double token_ms = audio_token_ms(hp);
  if (token_ms <= 0.0) return;
  model.context_sizing =
      decoder_context_sizing(static_cast<uint32_t>(hp.max_position_embeddings), kPromptReserve, kOutputReserve,
                             token_ms, hp.n_kv_heads, hp.head_dim, hp.dec_n_layers);
}

// The tokenizer's size and end of text, against the hyperparameters.
int check_vocabulary(CanaryQwenModel& model) {
  CanaryQwenHparams& hp = model.hp;
  hp.n_pieces = static_cast<int32_t>(model.vocab.pieces.size());
  hp.bos_id = model.vocab.bos_id;
  hp.eos_id = model.vocab.eos_id;
  return check_decoder_vocabulary(model.vocab, hp.vocab_size, kCaller);
}

int build_frontend(const ModelFile& file, CanaryQwenModel& model) {
  const CanaryQwenHparams& hp = model.hp;
  MelFrontendConfig config;
  config.sample_rate = hp.sample_rate;
  config.num_mels = hp.num_mels;
  config.n_fft = hp.n_fft;
  config.win_length = hp.win_length;
  config.hop_length = hp.hop_length;
  config.pre_emphasis = hp.pre_emphasis;
  config.f_min = hp.f_min;
  config.f_max = hp.f_max;
  config.pad_mode = hp.pad_mode;
  config.normalize = hp.normalize;
  config.window = "hann_symmetric";
  config.global_log_mel_max = 1.5f;
  config.log_floor = 0.0f;
  config.frames_ceil = false;
  return load_mel_frontend(file, std::move(config), kCaller, model.frontend);
}

int load_weights(const ModelFile& file, const zelcor_model_load_params* params, CanaryQwenModel& model) {
  WeightLoadSteps steps;
  steps.bind = [&model](ggml_context* ctx) { return bind_tensors(ctx, model.hp, model.weights); };
  return load_model_weights(file, params, kCaller, steps, model, &model.weights_ctx, &model.weights_buffer);
}

}  // namespace

CanaryQwenModel::~CanaryQwenModel() {
  if (weights_ctx != nullptr) ggml_free(weights_ctx);
  guarded_buffer_free(weights_buffer);
  guarded_buffer_free(bn_buffer);
  if (bn_ctx != nullptr) ggml_free(bn_ctx);
  guarded_buffer_free(f16_buffer);
  if (f16_ctx != nullptr) ggml_free(f16_ctx);
  guarded_buffer_free(bf16_buffer);
  if (bf16_ctx != nullptr) ggml_free(bf16_ctx);
  packed.release();
}

CanaryQwenSession::~CanaryQwenSession() {
  cache.release();
  batch_cache.release();
}

int load(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out) {
  if (file == nullptr || out == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto start = std::chrono::steady_clock::now();
  auto model = std::make_unique<CanaryQwenModel>();
  model->ops = &canary_qwen_ops();
  model->variant = file->variant.empty() ? kDefaultVariant : file->variant;
  model->backend_name.clear();
  apply_model_defaults(*model);

  if (int status = read_capability_flags(file->gguf, model->caps)) return status;
  if (int status = read_language_lists(file->gguf, *model)) return status;
  if (int status = model->vocab.load(file->gguf)) return status;
  if (int status = read_hparams(file->gguf, model->hp)) return status;
  model->graph_layers = std::max(model->hp.enc_n_layers, model->hp.dec_n_layers);
  model->caps.max_audio_ms = static_cast<int64_t>(max_audio_ms(model->hp));
  set_context_sizing(*model);
  if (int status = check_vocabulary(*model)) return status;
  if (int status = lookup_chat_ids(model->vocab, model->chat)) return status;
  if (int status = build_prompt_pieces(model->vocab, model->chat, model->prompt)) return status;
  if (int status = build_frontend(*file, *model)) return status;
  if (int status = load_weights(*file, params, *model)) return status;
  if (int status = prepare_weights(*model)) return status;
  model->load_us = elapsed_us(start);
  *out = model.release();
  return ZELCOR_OK;
}

int init_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out) {
  if (model == nullptr || params == nullptr || out == nullptr || model->ops != &canary_qwen_ops())
    return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto& m = static_cast<const CanaryQwenModel&>(*model);
  auto session = std::make_unique<CanaryQwenSession>();
  session->model = model;
  session->n_threads = params->n_threads;
  session->kv_cache_type = params->kv_cache_type;
  session->n_ctx = params->struct_size >= 20 ? params->n_ctx : 0;
  session->encoder_flash = false;
  session->decoder_flash = true;
  apply_flash_env(session->encoder_flash, session->decoder_flash);
  if (int status = init_session_kv_cache(session->cache, m.backend, kInitialCacheSize, decoder_shape(m.hp),
                                         params->kv_cache_type, kCaller))
    return status;
  *out = session.release();
  return ZELCOR_OK;
}

}  // namespace zelcor::canary_qwen
