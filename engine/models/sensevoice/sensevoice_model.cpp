#include "models/sensevoice/sensevoice_model.h"

#include <chrono>
#include <new>
#include <stdexcept>
#include <utility>

#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/guarded_free.h"
#include "core/decode/host_tensor.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"
#include "core/weights/panel_weights.h"
#include "models/sensevoice/sensevoice_arch.h"

namespace zelcor::sensevoice {
namespace {

int load_tensors(const ModelFile& file, const zelcor_model_load_params* params, SenseVoiceModel& model) {
  WeightLoadSteps steps;
  steps.bind = [&model](ggml_context* ctx) { return build_sensevoice_weights(ctx, model.hp, model.weights); };
  steps.placed = [&model] {
    std::vector<ggml_tensor*> products = sanm::sanm_product_weights(model.weights.encoder);
    products.push_back(model.weights.ctc_w);
    model.panel_weights_buffer = alloc_panel_weights(model.backend, products);
  };
  return load_model_weights(file, params, kArchName, steps, model, &model.weights_ctx, &model.weights_buffer);
}

// The filterbank with the CMVN tables read back from the loaded weights.
int init_frontend(SenseVoiceModel& model) {
  std::vector<float> shift;
  std::vector<float> scale;
  tensor_to_host_f32(model.weights.cmvn_shift, shift, kArchName);
  tensor_to_host_f32(model.weights.cmvn_scale, scale, kArchName);
  try {
    model.frontend = std::make_unique<KaldiFbank>(
        kaldi_fbank_config(model.hp.frontend, model.hp.encoder.d_input, std::move(shift), std::move(scale)));
  } catch (const std::bad_alloc&) {
    log_printf(ZELCOR_LOG_ERROR, "sensevoice: front end tables do not fit in memory — out of memory.");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  } catch (const std::invalid_argument& e) {
    log_printf(ZELCOR_LOG_ERROR, "sensevoice: %s", e.what());
    return ZELCOR_ERR_GGUF_LOAD;
  }
  return ZELCOR_OK;
}

}  // namespace

SenseVoiceModel::~SenseVoiceModel() {
  if (weights_ctx != nullptr) ggml_free(weights_ctx);
  guarded_buffer_free(weights_buffer);
  guarded_buffer_free(panel_weights_buffer);
}

void set_sensevoice_capabilities(zelcor_model& model) {
  model.caps.native_sample_rate = 16000;
  model.caps.supports_translate = false;
  model.caps.max_timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  model.feature_bits |= (uint64_t{1} << 3) | (uint64_t{1} << ZELCOR_FEATURE_ITN);
}

int load_sensevoice(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out) {
  if (file == nullptr || out == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto start = std::chrono::steady_clock::now();
  auto model = std::make_unique<SenseVoiceModel>();
  model->ops = &sensevoice_ops();
  model->variant = file->variant.empty() ? kDefaultVariant : file->variant;
  model->backend_name.clear();
  set_sensevoice_capabilities(*model);
  model->set_languages({});

  if (int status = read_capability_flags(file->gguf, model->caps)) return status;
  if (int status = read_language_lists(file->gguf, *model)) return status;
  if (int status = model->vocab.load(file->gguf)) return status;
  if (int status = read_sensevoice_hparams(file->gguf, model->hp)) return status;
  model->graph_layers = int64_t{model->hp.encoder.n_blocks} + model->hp.encoder.tp_blocks;
  model->hp.vocab_size = static_cast<int32_t>(model->vocab.pieces.size());
  model->caps.max_audio_ms = kMaxAudioMs;

  if (int status = load_tensors(*file, params, *model)) return status;
  if (int status = init_frontend(*model)) return status;
  model->load_us = elapsed_us(start);
  *out = model.release();
  return ZELCOR_OK;
}

int init_sensevoice_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out) {
  if (model == nullptr || params == nullptr || out == nullptr || model->ops != &sensevoice_ops())
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto session = std::make_unique<SenseVoiceSession>();
  session->model = model;
  session->n_threads = params->n_threads;
  session->kv_cache_type = params->kv_cache_type;
  *out = session.release();
  return ZELCOR_OK;
}

}  // namespace zelcor::sensevoice
