#include "models/cohere/cohere_model.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/guarded_free.h"
#include "core/backend/placement.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"
#include "core/weights/conv_pw_promotion.h"
#include "models/cohere/cohere_arch.h"

namespace zelcor::cohere {
namespace {

constexpr const char* kCaller = "cohere";
constexpr float kBatchNormEps = 1e-5f;

std::vector<float> read_back(const ggml_tensor* t) {
  std::vector<float> values(static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_get(t, values.data(), 0, values.size() * sizeof(float));
  return values;
}

int build_frontend(const ModelFile& file, CohereModel& model) {
  const CohereHParams& hp = model.hp;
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
  config.window = "hann_symmetric";
  config.normalize = "per_feature";
  const size_t bins = static_cast<size_t>(hp.n_fft / 2 + 1);
  if (int status = read_optional_f32_table(file, "frontend.mel_filterbank", static_cast<size_t>(hp.num_mels) * bins,
                                           kCaller, config.mel_filterbank))
    return status;
  if (int status = read_optional_f32_table(file, "frontend.window", static_cast<size_t>(hp.win_length), kCaller,
                                           config.window_table))
    return status;
  try {
    model.frontend = std::make_unique<MelFrontend>(std::move(config));
  } catch (const std::exception& e) {
    log_printf(ZELCOR_LOG_ERROR, "cohere: front end refused: %s", e.what());
    return ZELCOR_ERR_GGUF_LOAD;
  }
  return ZELCOR_OK;
}

int load_weights(const ModelFile& file, const zelcor_model_load_params& params, CohereModel& model) {
  WeightLoadSteps steps;
  steps.bind = [&model](ggml_context* ctx) { return bind_cohere_weights(ctx, model.hp, model.weights); };
  return load_model_weights(file, &params, kCaller, steps, model, &model.weights_ctx, &model.weights_buffer);
}

int fold_encoder_batch_norms(CohereModel& model) {
  auto& blocks = model.weights.enc_blocks;
  if (blocks.empty()) return ZELCOR_OK;
  ggml_init_params init{2 * blocks.size() * ggml_tensor_overhead() + 256, nullptr, true};
  model.bn_ctx = ggml_init(init);
  if (model.bn_ctx == nullptr) return ZELCOR_ERR_OUT_OF_MEMORY;
  const int64_t d = model.hp.enc_d_model;
  for (CohereEncoderBlock& b : blocks) {
    b.layer.bn_scale = ggml_new_tensor_1d(model.bn_ctx, GGML_TYPE_F32, d);
    b.layer.bn_shift = ggml_new_tensor_1d(model.bn_ctx, GGML_TYPE_F32, d);
  }
  ggml_backend_t cpu = model.backends.empty() ? model.backend : model.backends.back();
  model.bn_buffer = ggml_backend_alloc_ctx_tensors(model.bn_ctx, cpu);
  if (model.bn_buffer == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "cohere: batch-norm fold buffer allocation failed");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  std::vector<float> scale(static_cast<size_t>(d)), shift(static_cast<size_t>(d));
  for (CohereEncoderBlock& b : blocks) {
    const auto weight = read_back(b.bn_weight), bias = read_back(b.bn_bias), mean = read_back(b.bn_mean),
               var = read_back(b.bn_var);
    fold_batch_norm(weight.data(), bias.data(), mean.data(), var.data(), scale.size(), scale.data(), shift.data());
    ggml_backend_tensor_set(b.layer.bn_scale, scale.data(), 0, scale.size() * sizeof(float));
    ggml_backend_tensor_set(b.layer.bn_shift, shift.data(), 0, shift.size() * sizeof(float));
  }
  return ZELCOR_OK;
}

// Adds each block's query bias to both position biases, so the graph adds it no more.
void fuse_query_biases(CohereModel& model) {
  const int64_t d = model.hp.enc_d_model, heads = model.hp.enc_n_heads;
  if (d != (d / heads) * heads) {
    log_printf(ZELCOR_LOG_ERROR, "cohere: d_model (%lld) != head_dim*n_heads; skipping encoder Q-bias fusion",
               static_cast<long long>(d));
    return;
  }
  size_t fused = 0;
  for (CohereEncoderBlock& b : model.weights.enc_blocks) {
    ConformerWeights& l = b.layer;
    if (l.q_b == nullptr || l.pos_bias_u == nullptr || l.pos_bias_v == nullptr) continue;
    const std::vector<float> q = read_back(l.q_b);
    for (ggml_tensor* bias : {l.pos_bias_u, l.pos_bias_v}) {
      std::vector<float> values = read_back(bias);
      for (size_t i = 0; i < values.size(); ++i) values[i] += q[i];
      ggml_backend_tensor_set(bias, values.data(), 0, values.size() * sizeof(float));
    }
    l.q_b = nullptr;
    ++fused;
  }
  if (fused > 0) log_printf(ZELCOR_LOG_INFO, "cohere: fused Q bias into pos_u/pos_v for %zu encoder blocks", fused);
}

int promote_pointwise_kernels(CohereModel& model) {
  std::vector<ConvPwPromotion> entries;
  for (CohereEncoderBlock& b : model.weights.enc_blocks) {
    entries.push_back({&b.layer.pw1_w, b.layer.pw1_w});
    entries.push_back({&b.layer.pw2_w, b.layer.pw2_w});
  }
  // A view of the model's placement; the backends stay the model's.
  Placement view;
  view.primary = model.backend;
  view.primary_kind = model.primary_kind;
  return promote_conv_pw_f16_to_f32(view, entries, kCaller, &model.promoted_ctx, &model.promoted_buffer);
}

}  // namespace

CohereModel::~CohereModel() {
  if (bn_ctx != nullptr) ggml_free(bn_ctx);
  guarded_buffer_free(bn_buffer);
  if (promoted_ctx != nullptr) ggml_free(promoted_ctx);
  guarded_buffer_free(promoted_buffer);
  if (weights_ctx != nullptr) ggml_free(weights_ctx);
  guarded_buffer_free(weights_buffer);
}

void set_cohere_capabilities(zelcor_model& model) {
  model.caps.native_sample_rate = 16000;
  model.caps.supports_translate = false;
  model.caps.max_timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  model.feature_bits = uint64_t{1} << 3;
}

void fold_batch_norm(const float* weight, const float* bias, const float* mean, const float* var, size_t n,
                     float* scale, float* shift) {
  for (size_t i = 0; i < n; ++i) {
    scale[i] = weight[i] / std::sqrt(var[i] + kBatchNormEps);
    shift[i] = std::fma(-mean[i], scale[i], bias[i]);
  }
}

int load_cohere(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out) {
  if (file == nullptr || params == nullptr || out == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto start = std::chrono::steady_clock::now();
  auto model = std::make_unique<CohereModel>();
  model->ops = &cohere_ops();
  model->variant = file->variant.empty() ? kDefaultVariant : file->variant;
  set_cohere_capabilities(*model);
  model->set_languages({});

  if (int status = read_capability_flags(file->gguf, model->caps)) return status;
  if (int status = read_language_lists(file->gguf, *model)) return status;
  if (int status = model->vocab.load(file->gguf)) return status;
  if (int status = read_cohere_hparams(file->gguf, model->hp)) return status;

  model->caps.max_audio_ms = static_cast<int64_t>(cohere_max_audio_ms(model->hp));
  model->frame_ms = cohere_frame_ms(model->hp);
  if (model->vocab.eos_id < 0) {
    log_printf(ZELCOR_LOG_ERROR,
               "cohere: GGUF tokenizer has no eos_token_id -- regenerate with an up-to-date converter");
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (int status = build_frontend(*file, *model)) return status;
  if (int status = load_weights(*file, *params, *model)) return status;
  if (int status = fold_encoder_batch_norms(*model)) return status;
  fuse_query_biases(*model);
  if (int status = promote_pointwise_kernels(*model)) return status;
  model->decoder = std::make_unique<CohereDecoder>(model->hp, model->weights);
  model->load_us = elapsed_us(start);
  *out = model.release();
  return ZELCOR_OK;
}

int init_cohere_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out) {
  if (model == nullptr || params == nullptr || out == nullptr || model->ops != &cohere_ops())
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto session = std::make_unique<CohereSession>();
  session->model = model;
  session->n_threads = params->n_threads;
  session->kv_cache_type = params->kv_cache_type;
  session->n_ctx = params->struct_size >= 20 ? params->n_ctx : 0;
  session->encoder_flash = model->primary_kind != ZELCOR_DEVICE_KIND_METAL;
  session->decoder_flash = true;
  apply_flash_env(session->encoder_flash, session->decoder_flash);
  *out = session.release();
  return ZELCOR_OK;
}

}  // namespace zelcor::cohere
