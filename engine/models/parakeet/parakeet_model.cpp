#include "models/parakeet/parakeet_model.h"

#include <chrono>
#include <stdexcept>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/guarded_free.h"
#include "core/backend/placement.h"
#include "core/conformer/fastconformer_weights.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"
#include "core/weights/batch_norm_fold.h"
#include "core/weights/conv_pw_promotion.h"
#include "core/weights/panel_weights.h"
#include "models/parakeet/parakeet_arch.h"

namespace zelcor::parakeet {
namespace {

constexpr const char* kCaller = "parakeet";

int build_frontend(const MelFrontendConfig& config, std::unique_ptr<MelFrontend>& out) {
  try {
    out = std::make_unique<MelFrontend>(config);
  } catch (const std::exception& e) {
    log_printf(ZELCOR_LOG_ERROR, "parakeet: front end refused: %s", e.what());
    return ZELCOR_ERR_GGUF_LOAD;
  }
  return ZELCOR_OK;
}

int load_weights(const ModelFile& file, const zelcor_model_load_params* params, ParakeetModel& model) {
  WeightLoadSteps steps;
  steps.bind = [&](ggml_context* ctx) {
    if (int status = bind_parakeet_weights(ctx, model.hp, model.weights)) return status;
    if (model.diarizer == nullptr) return static_cast<int>(ZELCOR_OK);
    return sortformer::load_embedded_sortformer(file.gguf, ctx, model.hp.diarizer_prefix, model.diarizer->net);
  };
  steps.placed = [&model] {
    model.panel_weights_buffer = alloc_panel_weights(model.backend, fastconformer_product_weights(model.weights));
  };
  return load_model_weights(file, params, kCaller, steps, model, &model.weights_ctx, &model.weights_buffer);
}

ggml_backend_t last_backend(const ParakeetModel& model) {
  return model.backends.empty() ? model.backend : model.backends.back();
}

int promote_pointwise_kernels(ParakeetModel& model) {
  Placement view;  // the model's placement; the backends stay the model's
  view.primary = model.backend;
  view.primary_kind = model.primary_kind;
  return promote_conv_pw_f16_to_f32(view, fastconformer_pointwise_kernels(model.weights.enc_blocks), kCaller,
                                    &model.promoted_ctx, &model.promoted_buffer);
}

int finish_diarizer(ParakeetModel& model) {
  EmbeddedDiarizer& d = *model.diarizer;
  if (int status = sortformer::fold_sortformer_batch_norms(d.net, last_backend(model), &d.bn_ctx, &d.bn_buffer))
    return status;
  if (int status = build_frontend(sortformer::sortformer_frontend_config(d.net.hparams), d.frontend)) return status;
  model.feature_bits |= uint64_t{1} << 6;
  return ZELCOR_OK;
}

}  // namespace

ParakeetModel::~ParakeetModel() {
  if (diarizer != nullptr) {
    if (diarizer->bn_ctx != nullptr) ggml_free(diarizer->bn_ctx);
    guarded_buffer_free(diarizer->bn_buffer);
  }
  for (ggml_context* ctx : {bn_ctx, promoted_ctx, weights_ctx}) {
    if (ctx != nullptr) ggml_free(ctx);
  }
  guarded_buffer_free(bn_buffer);
  guarded_buffer_free(promoted_buffer);
  guarded_buffer_free(weights_buffer);
  guarded_buffer_free(panel_weights_buffer);
}

void set_parakeet_capabilities(zelcor_model& model) {
  model.caps.native_sample_rate = 16000;
  model.caps.supports_translate = false;
  model.caps.max_timestamp_kind = ZELCOR_TIMESTAMPS_TOKEN;
  model.feature_bits = uint64_t{1} << 3;
}

int load_parakeet(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out) {
  if (file == nullptr || out == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto start = std::chrono::steady_clock::now();
  auto model = std::make_unique<ParakeetModel>();
  model->ops = &parakeet_ops();
  model->variant = file->variant.empty() ? kDefaultVariant : file->variant;
  set_parakeet_capabilities(*model);
  model->set_languages({});

  if (int status = read_capability_flags(file->gguf, model->caps)) return status;
  if (int status = read_language_lists(file->gguf, *model)) return status;
  if (int status = model->vocab.load(file->gguf)) return status;
  if (int status = read_parakeet_hparams(file->gguf, model->hp)) return status;
  model->graph_layers = model->hp.n_layers;
  // Only a head and style that can recognise a stream advertise it, whatever the file says.
  model->caps.supports_streaming = streams(model->hp);
  if (int status = build_frontend(parakeet_frontend_config(model->hp), model->frontend)) return status;
  if (model->hp.diarizer_embedded) model->diarizer = std::make_unique<EmbeddedDiarizer>();
  if (int status = load_weights(*file, params, *model)) return status;
  if (model->hp.conv_norm_type == ConvNormType::BatchNorm) {
    if (int status = fold_batch_norms(fastconformer_batch_norms(model->weights.enc_blocks), last_backend(*model),
                                      kCaller, &model->bn_ctx, &model->bn_buffer))
      return status;
  }
  if (int status = promote_pointwise_kernels(*model)) return status;
  if (int status = init_decoder(model->hp, model->weights, model->decoder)) return status;
  if (model->diarizer != nullptr) {
    if (int status = finish_diarizer(*model)) return status;
  }
  model->load_us = elapsed_us(start);
  *out = model.release();
  return ZELCOR_OK;
}

int init_parakeet_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out) {
  if (model == nullptr || params == nullptr || out == nullptr || model->ops != &parakeet_ops())
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto session = std::make_unique<ParakeetSession>();
  session->model = model;
  session->n_threads = params->n_threads;
  session->kv_cache_type = params->kv_cache_type;
  *out = session.release();
  return ZELCOR_OK;
}

}  // namespace zelcor::parakeet
