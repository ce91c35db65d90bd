#include "models/gigaam/gigaam_model.h"

#include <chrono>
#include <memory>
#include <vector>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/guarded_free.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"
#include "core/weights/panel_weights.h"
#include "models/gigaam/gigaam_arch.h"

namespace zelcor::gigaam {
namespace {

// The weights that only the layers' products read: the linear ones, and the pointwise convolutions' when
// those run as products.
std::vector<ggml_tensor*> product_weights(const GigaamWeights& w, bool direct_pointwise) {
  std::vector<ggml_tensor*> out;
  for (const GigaamLayerWeights& l : w.layers) {
    out.insert(out.end(), {l.ff1_linear1_w, l.ff1_linear2_w, l.attn_q_w, l.attn_k_w, l.attn_v_w, l.attn_out_w,
                           l.ff2_linear1_w, l.ff2_linear2_w});
    if (direct_pointwise) out.insert(out.end(), {l.conv_pointwise1_w, l.conv_pointwise2_w});
  }
  return out;
}

int load_tensors(const ModelFile& file, const zelcor_model_load_params& params, GigaamModel& model) {
  WeightLoadSteps steps;
  steps.bind = [&model](ggml_context* ctx) { return build_gigaam_weights(ctx, model.hp, model.weights); };
  steps.placed = [&model] {
    model.panel_weights_buffer = alloc_panel_weights(
        model.backend, product_weights(model.weights, use_direct_pointwise_conv(model.backend_name.c_str())));
  };
  return load_model_weights(file, &params, kArchName, steps, model, &model.weights_ctx, &model.weights_buffer);
}

}  // namespace

GigaamSession::~GigaamSession() {
  guarded_sched_free(encoder_sched);
  free_run_scratch();
}

GigaamModel::~GigaamModel() {
  if (weights_ctx != nullptr) ggml_free(weights_ctx);
  guarded_buffer_free(weights_buffer);
  guarded_buffer_free(panel_weights_buffer);
}

void set_gigaam_capabilities(zelcor_model& model) {
  model.caps.native_sample_rate = 16000;
  model.caps.supports_translate = false;
  model.caps.max_timestamp_kind = ZELCOR_TIMESTAMPS_TOKEN;
  model.feature_bits = uint64_t{1} << 3;
}

GigaamHeadDims gigaam_head_dims(const GigaamHParams& hp) {
  GigaamHeadDims dims;
  dims.head_kind = hp.head_kind;
  dims.d_model = hp.d_model;
  dims.pred_hidden = hp.pred_hidden;
  dims.pred_n_layers = hp.pred_n_layers;
  dims.joint_hidden = hp.joint_hidden;
  dims.joint_num_classes = hp.joint_num_classes;
  dims.head_num_classes = hp.head_num_classes;
  return dims;
}

int load_gigaam(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out) {
  if (file == nullptr || params == nullptr || out == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto start = std::chrono::steady_clock::now();
  auto model = std::make_unique<GigaamModel>();
  model->ops = &gigaam_ops();
  model->variant = file->variant.empty() ? kDefaultVariant : file->variant;
  model->backend_name.clear();
  set_gigaam_capabilities(*model);
  model->set_languages({});

  if (int status = read_capability_flags(file->gguf, model->caps)) return status;
  if (int status = read_language_lists(file->gguf, *model)) return status;
  if (int status = model->vocab.load(file->gguf)) return status;
  if (int status = read_gigaam_hparams(file->gguf, model->hp)) return status;

  model->caps.max_audio_ms = kMaxAudioMs;
  if (int status = load_tensors(*file, *params, *model)) return status;

  model->dims = gigaam_head_dims(model->hp);
  copy_gigaam_decoder_weights(model->weights.head, model->dims, model->host);
  init_gigaam_frontend(model->hp, model->weights, model->frontend);
  model->load_us = elapsed_us(start);
  *out = model.release();
  return ZELCOR_OK;
}

int init_gigaam_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out) {
  if (model == nullptr || params == nullptr || out == nullptr || model->ops != &gigaam_ops())
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto session = std::make_unique<GigaamSession>();
  session->model = model;
  session->n_threads = params->n_threads;
  session->kv_cache_type = params->kv_cache_type;
  *out = session.release();
  return ZELCOR_OK;
}

}  // namespace zelcor::gigaam
