#include "models/moonshine/moonshine_model.h"

#include <algorithm>
#include <chrono>

#include "core/backend/env_switches.h"
#include "core/backend/guarded_free.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"
#include "models/moonshine/moonshine_arch.h"

namespace zelcor::moonshine {

MoonshineModel::~MoonshineModel() {
  if (weights_ctx != nullptr) ggml_free(weights_ctx);
  guarded_buffer_free(weights_buffer);
}

void set_moonshine_capabilities(zelcor_model& model) {
  model.caps.native_sample_rate = 16000;
  model.caps.supports_translate = false;
  model.caps.max_timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  model.feature_bits = uint64_t{1} << 3;
}

int load_moonshine(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out) {
  if (file == nullptr || out == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto start = std::chrono::steady_clock::now();
  auto model = std::make_unique<MoonshineModel>();
  model->ops = &moonshine_ops();
  model->variant = file->variant.empty() ? kArchName : file->variant;
  set_moonshine_capabilities(*model);
  model->set_languages({});

  if (int status = read_capability_flags(file->gguf, model->caps)) return status;
  if (int status = read_language_lists(file->gguf, *model)) return status;
  if (int status = model->vocab.load(file->gguf)) return status;
  if (int status = read_moonshine_hparams(file->gguf, model->hp)) return status;
  model->graph_layers = std::max(model->hp.enc_n_layers, model->hp.dec_n_layers);
  model->caps.max_audio_ms = moonshine_max_audio_ms(model->hp);

  WeightLoadSteps steps;
  steps.bind = [&model](ggml_context* ctx) { return bind_moonshine_weights(ctx, model->hp, model->weights); };
  if (int status = load_model_weights(*file, params, kArchName, steps, *model, &model->weights_ctx,
                                      &model->weights_buffer))
    return status;
  model->decoder =
      std::make_unique<RotaryDecoder>(kArchName, moonshine_decoder_shape(model->hp, model->primary_kind),
                                     model->weights.decoder);
  model->load_us = elapsed_us(start);
  *out = model.release();
  return ZELCOR_OK;
}

int init_moonshine_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out) {
  if (model == nullptr || params == nullptr || out == nullptr || model->ops != &moonshine_ops())
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto session = std::make_unique<MoonshineSession>();
  session->model = model;
  session->n_threads = params->n_threads;
  session->kv_cache_type = params->kv_cache_type;
  session->encoder_flash = true;
  session->decoder_flash = model->primary_kind != ZELCOR_DEVICE_KIND_METAL;
  apply_flash_env(session->encoder_flash, session->decoder_flash);
  *out = session.release();
  return ZELCOR_OK;
}

}  // namespace zelcor::moonshine
