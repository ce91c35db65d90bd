#include "models/parakeet/parakeet_run.h"

#include <algorithm>
#include <chrono>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/model/session.h"
#include "core/backend/env_switches.h"
#include "core/batch/thread_rules.h"
#include "core/conformer/fastconformer_encoder.h"
#include "core/encdec/enc_dec_session.h"
#include "models/parakeet/decode/ctc_decode.h"
#include "models/parakeet/decode/transducer_decode.h"
#include "models/parakeet/multitalker/multitalker_run.h"
#include "models/parakeet/parakeet_encoder_inputs.h"
#include "models/parakeet/parakeet_model.h"
#include "models/parakeet/parakeet_result.h"

namespace zelcor::parakeet {
namespace {

using Clock = std::chrono::steady_clock;

int64_t elapsed_us(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}


void upload_mask(ggml_tensor* t, const std::vector<float>& values) {
  if (t != nullptr) ggml_backend_tensor_set(t, values.data(), 0, ggml_nbytes(t));
}

// The frame selection and the speaker and background masks of the selected frames.
void upload_supervision(const ParakeetEncoderGraph& g, const SpeakerSupervision& s) {
  if (g.keep != nullptr) ggml_backend_tensor_set(g.keep, s.selection.data(), 0, ggml_nbytes(g.keep));
  upload_mask(g.masks.speaker, fill_speaker_mask(s.activity, 1.0f, g.enc.frames, s.selection));
  upload_mask(g.masks.background, fill_speaker_mask(s.background, 0.0f, g.enc.frames, s.selection));
}

}  // namespace

int fill_prompt(ParakeetSession& session, const ParakeetModel& model, ggml_tensor* one_hot,
                const zelcor_run_params* params, const char* caller) {
  if (one_hot == nullptr) return ZELCOR_OK;
  const char* language = params != nullptr ? params->language : nullptr;
  const int32_t index = prompt_id_for_language(model.hp, language);
  if (index < 0) {
    const bool given = language != nullptr;
    log_printf(ZELCOR_LOG_ERROR, "%s: language %s%s%s not in prompt dictionary", caller, given ? "\"" : "",
               given ? language : "<null>", given ? "\"" : "");
    return ZELCOR_ERR_UNSUPPORTED_LANGUAGE;
  }
  const auto frames = static_cast<int32_t>(one_hot->ne[1]), batch = static_cast<int32_t>(one_hot->ne[2]);
  if (!build_prompt_one_hot(model.hp.num_prompts, frames, batch, index, session.prompt_rows)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: prompt_id %d out of range [0, %d)", caller, index, model.hp.num_prompts);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  ggml_backend_tensor_set(one_hot, session.prompt_rows.data(), 0, ggml_nbytes(one_hot));
  return ZELCOR_OK;
}

int encode_to_host(ParakeetSession& session, const ParakeetModel& model, std::span<const int32_t> mel_frames,
                   const zelcor_run_params* params, const char* caller, std::vector<int32_t>& lengths,
                   int32_t& width, int32_t& frames, const BufferedWindowFrames* window,
                   const SpeakerSupervision* supervision) {
  const int32_t n = static_cast<int32_t>(mel_frames.size());
  const int32_t t_max = *std::max_element(mel_frames.begin(), mel_frames.end());
  session.encoder_out = nullptr;
  if (!new_compute_ctx(session, encoder_context_bytes(model.hp))) {
    log_printf(ZELCOR_LOG_ERROR, "%s: ggml_init for compute_ctx failed", caller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  EncoderRequest request;
  request.kv_type = session.kv_cache_type;
  request.backend_name = model.backend_name.c_str();
  request.batch = n;
  request.lengths_differ = std::any_of(mel_frames.begin(), mel_frames.end(), [&](int32_t t) { return t != t_max; });
  request.window = window;
  if (supervision != nullptr) {
    request.supervised = true;
    request.selected = static_cast<int32_t>(supervision->selection.size());
  }
  request.flash = unmasked_encoder_flash(request.backend_name);
  bool decoder_flash = true;
  apply_flash_env(request.flash, decoder_flash);
  const ParakeetEncoderGraph g = build_parakeet_encoder(session.scratch_ctx, model.weights, model.hp, t_max, request);
  if (g.out == nullptr || g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (supervision != nullptr && g.masks.speaker == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: speaker supervision requested but model has no spk kernel", caller);
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  if (int status = ensure_scheduler(session, model, caller)) return status;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: ggml_backend_sched_alloc_graph failed", caller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  fill_encoder_inputs(g, model.hp, session.mel, mel_frames, window);
  if (supervision != nullptr) upload_supervision(g, *supervision);
  if (int status = fill_prompt(session, model, g.prompt_one_hot, params, caller)) return status;

  set_backend_n_threads(session.scratch_sched, session.n_threads);
  const auto start = Clock::now();
  if (const ggml_status status = ggml_backend_sched_graph_compute(session.scratch_sched, g.graph);
      status != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "%s: graph_compute failed (%d)", caller, static_cast<int>(status));
    return ZELCOR_ERR_BACKEND;
  }
  session.encode_us = elapsed_us(start);
  width = static_cast<int32_t>(g.out->ne[0]);
  frames = static_cast<int32_t>(g.out->ne[1]);
  if (width < 1 || frames < 1) {
    log_printf(ZELCOR_LOG_ERROR, "%s: encoder output has degenerate shape [%d, %d]", caller, width, frames);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  session.encoder_out = g.out;
  session.encoded.resize(static_cast<size_t>(width) * static_cast<size_t>(frames) * static_cast<size_t>(n));
  ggml_backend_tensor_get(g.out, session.encoded.data(), 0, session.encoded.size() * sizeof(float));
  lengths = stage_lengths(mel_frames, model.hp.att_context_style == AttContextStyle::ChunkedLimited).s3;
  for (int32_t& l : lengths) l = request.lengths_differ ? std::min(l, frames) : frames;
  return ZELCOR_OK;
}

int decode_and_fill(ParakeetSession& session, const ParakeetModel& model, const zelcor_run_params* params,
                    const float* rows, int32_t T, int32_t D) {
  session.emitted.clear();
  const auto start = Clock::now();
  int status = ZELCOR_OK;
  switch (model.decoder.head_kind) {
    case HeadKind::Tdt:
      status = decode_tdt(model.decoder, rows, T, D, session.n_threads, session.emitted);
      break;
    case HeadKind::Rnnt:
      status = decode_rnnt(model.decoder, rows, T, D, session.n_threads, session.emitted);
      break;
    case HeadKind::Ctc:
      status = decode_ctc(model.decoder.ctc, rows, T, D, session.emitted);
      break;
  }
  session.decode_us = elapsed_us(start);
  if (status != ZELCOR_OK) return status;
  fill_result(session, model.vocab, session.emitted,
              frame_ms(model.hp.subsampling_factor, model.hp.hop_length, model.hp.sample_rate), params);
  return ZELCOR_OK;
}

int run_one(ParakeetSession& session, const ParakeetModel& model, const float* samples, int n_samples,
            const zelcor_run_params* params, const SpeakerContext* speaker) {
  if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
  if (model.frontend == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "parakeet run: model has no MelFrontend (load skipped?)");
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  const auto start = Clock::now();
  int32_t mels = 0, frames = 0;
  if (const int32_t status = model.frontend->compute(samples, static_cast<uint64_t>(n_samples), session.mel, mels,
                                                     frames, session.n_threads, 0)) {
    log_printf(ZELCOR_LOG_ERROR, "parakeet run: MelFrontend::compute failed (%s)",
               zelcor_status_string(static_cast<zelcor_status>(status)));
    return status;
  }
  session.mel_us = elapsed_us(start);
  std::vector<int32_t> selection;
  SpeakerSupervision supervision;
  if (speaker != nullptr && !speaker->supervised) {
    mask_features_by_activity(session.mel, mels, frames, model.hp.subsampling_factor, speaker->activity,
                              speaker->threshold, speaker->fill);
  } else if (speaker != nullptr) {
    const bool causal = model.hp.att_context_style == AttContextStyle::ChunkedLimited;
    selection = selection_within(speaker->selection, fastconformer_frames(frames, causal));
    supervision = {speaker->activity, speaker->background, selection};
  }
  const int32_t mel_frames[] = {frames};
  std::vector<int32_t> lengths;
  int32_t width = 0, t_enc = 0;
  const SpeakerSupervision* supervised = speaker != nullptr && speaker->supervised ? &supervision : nullptr;
  if (int status = encode_to_host(session, model, mel_frames, params, "parakeet run", lengths, width, t_enc, nullptr,
                                  supervised))
    return status;
  return decode_and_fill(session, model, params, session.encoded.data(), t_enc, width);
}

int run_parakeet(zelcor_session* base, const float* samples, int n_samples, const zelcor_run_params* params) {
  if (base == nullptr || samples == nullptr || n_samples < 1 || base->model == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<ParakeetSession&>(*base);
  const auto& model = static_cast<const ParakeetModel&>(*base->model);
  if (model.backend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  session.reset_result();
  if (params != nullptr && params->diarize == ZELCOR_TOGGLE_ON && model.diarizer != nullptr)
    return run_multitalker(session, model, samples, n_samples, params);
  return run_one(session, model, samples, n_samples, params);
}

}  // namespace zelcor::parakeet
