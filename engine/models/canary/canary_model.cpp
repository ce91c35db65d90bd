#include "models/canary/canary_model.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/guarded_free.h"
#include "core/backend/placement.h"
#include "core/conformer/fastconformer_encoder.h"
#include "core/conformer/fastconformer_weights.h"
#include "core/model/mel_frontend_load.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"
#include "core/weights/batch_norm_fold.h"
#include "core/weights/conv_pw_promotion.h"
#include "core/weights/panel_weights.h"
#include "models/canary/canary_arch.h"

namespace zelcor::canary {
namespace {

constexpr const char* kCaller = "canary";
constexpr uint64_t kTranscriptPrefixBit = uint64_t{1} << ZELCOR_FEATURE_TRANSCRIPT_PREFIX;

int refuse(const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return ZELCOR_ERR_GGUF_LOAD;
}

int build_frontend(const ModelFile& file, CanaryModel& model) {
  const CanaryHParams& hp = model.hp;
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
  return load_mel_frontend(file, std::move(config), kCaller, model.frontend);
}

int load_weights(const ModelFile& file, const zelcor_model_load_params& params, CanaryModel& model) {
  WeightLoadSteps steps;
  steps.bind = [&model](ggml_context* ctx) { return bind_canary_weights(ctx, model.hp, model.weights); };
  steps.placed = [&model] {
    model.panel_weights_buffer = alloc_panel_weights(model.backend, fastconformer_product_weights(model.weights));
  };
  return load_model_weights(file, &params, kCaller, steps, model, &model.weights_ctx, &model.weights_buffer);
}

int fold_encoder_batch_norms(CanaryModel& model) {
  ggml_backend_t cpu = model.backends.empty() ? model.backend : model.backends.back();
  return fold_batch_norms(fastconformer_batch_norms(model.weights.enc_blocks), cpu, kCaller, &model.bn_ctx,
                          &model.bn_buffer);
}

int promote_pointwise_kernels(CanaryModel& model) {
  // A view of the model's placement; the backends stay the model's.
  Placement view;
  view.primary = model.backend;
  view.primary_kind = model.primary_kind;
  return promote_conv_pw_f16_to_f32(view, fastconformer_pointwise_kernels(model.weights.enc_blocks), kCaller,
                                    &model.promoted_ctx, &model.promoted_buffer);
}

// The tokenizer's size and end of text, against the hyperparameters.
int check_vocabulary(CanaryModel& model) {
  const auto pieces = static_cast<int64_t>(model.vocab.pieces.size());
  if (pieces > 0 && pieces != model.hp.vocab_size)
    return refuse("canary: tokenizer vocab (%d) != stt.canary.decoder.vocab_size (%d)",
                  static_cast<int>(pieces), model.hp.vocab_size);
  model.eos = model.vocab.eos_id >= 0 ? model.vocab.eos_id : model.special.endoftext;
  if (model.eos < 0)
    return refuse(
        "canary: GGUF tokenizer has no eos_token_id and no stt.canary.special.endoftext_id — regenerate "
        "GGUF");
  return ZELCOR_OK;
}

}  // namespace

CanaryModel::~CanaryModel() {
  if (bn_ctx != nullptr) ggml_free(bn_ctx);
  guarded_buffer_free(bn_buffer);
  if (promoted_ctx != nullptr) ggml_free(promoted_ctx);
  guarded_buffer_free(promoted_buffer);
  if (weights_ctx != nullptr) ggml_free(weights_ctx);
  guarded_buffer_free(weights_buffer);
  guarded_buffer_free(panel_weights_buffer);
}

void set_canary_capabilities(zelcor_model& model) {
  model.caps.native_sample_rate = 16000;
  model.caps.supports_translate = true;
  model.caps.max_timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  model.feature_bits = uint64_t{1} << 3 | uint64_t{1} << ZELCOR_FEATURE_PNC;
}

bool canary_takes_prefix(const CanaryHParams& hp, const CanaryLanguages& languages) {
  return hp.prompt_format == "canary2" && (hp.single_sp || !languages.vocabularies.empty());
}

int load_canary(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out) {
  if (file == nullptr || params == nullptr || out == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto start = std::chrono::steady_clock::now();
  auto model = std::make_unique<CanaryModel>();
  model->ops = &canary_ops();
  model->variant = file->variant.empty() ? kDefaultVariant : file->variant;
  set_canary_capabilities(*model);
  model->set_languages({});

  if (int status = read_capability_flags(file->gguf, model->caps)) return status;
  if (int status = check_translation_pairs_type(file->gguf)) return status;
  if (int status = read_language_lists(file->gguf, *model)) return status;
  if (int status = model->vocab.load(file->gguf)) return status;
  if (int status = read_canary_hparams(file->gguf, model->hp)) return status;
  model->graph_layers = std::max(model->hp.enc_n_layers, model->hp.dec_n_layers);
  if (int status = read_canary_special_ids(file->gguf, model->special)) return status;
  if (int status = read_canary_languages(file->gguf, model->hp.single_sp, model->languages)) return status;
  if (int status = validate_canary_hparams(model->hp)) return status;
  if (canary_takes_prefix(model->hp, model->languages))
    model->feature_bits |= kTranscriptPrefixBit;
  else
    model->feature_bits &= ~kTranscriptPrefixBit;

  model->caps.max_audio_ms = static_cast<int64_t>(canary_max_audio_ms(model->hp));
  model->frame_ms = canary_frame_ms(model->hp);
  if (int status = check_vocabulary(*model)) return status;
  if (int status = build_frontend(*file, *model)) return status;
  if (int status = load_weights(*file, *params, *model)) return status;
  if (int status = fold_encoder_batch_norms(*model)) return status;
  if (int status = promote_pointwise_kernels(*model)) return status;
  model->decoder = std::make_unique<CanaryDecoder>(model->hp, model->weights);
  model->load_us = elapsed_us(start);
  *out = model.release();
  return ZELCOR_OK;
}

int init_canary_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out) {
  if (model == nullptr || params == nullptr || out == nullptr || model->ops != &canary_ops())
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto session = std::make_unique<CanarySession>();
  session->model = model;
  session->n_threads = params->n_threads;
  session->kv_cache_type = params->kv_cache_type;
  session->n_ctx = params->struct_size >= 20 ? params->n_ctx : 0;
  session->encoder_flash =
      model->primary_kind != ZELCOR_DEVICE_KIND_METAL && unmasked_encoder_flash(model->backend_name.c_str());
  session->decoder_flash = true;
  apply_flash_env(session->encoder_flash, session->decoder_flash);
  *out = session.release();
  return ZELCOR_OK;
}

}  // namespace zelcor::canary
