#include "models/medasr/medasr_batch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <vector>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/batch_encode.h"
#include "core/batch/batch_packing.h"
#include "core/batch/thread_rules.h"
#include "models/medasr/medasr_decode.h"
#include "models/medasr/medasr_encoder.h"
#include "models/medasr/medasr_frontend.h"
#include "models/medasr/medasr_model.h"
#include "models/medasr/medasr_run.h"

namespace zelcor::medasr {
namespace {

using Clock = std::chrono::steady_clock;

int64_t elapsed_us(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

// Each utterance's output-norm rows, while dumping is on.
void dump_encoder_outputs(MedAsrSession& session, const MedAsrModel& model, const MedAsrGraph& g) {
  if (!debug_dump_enabled()) return;
  const int64_t t_enc = g.out_norm->ne[1];
  const int64_t per_item = t_enc * model.hp.hidden;
  session.encoder_output.resize(static_cast<size_t>(ggml_nelements(g.out_norm)));
  ggml_backend_tensor_get(g.out_norm, session.encoder_output.data(), 0, ggml_nbytes(g.out_norm));
  const int64_t shape[] = {t_enc, model.hp.hidden};
  char name[64];
  for (int64_t b = 0; b < g.out_norm->ne[2]; ++b) {
    std::snprintf(name, sizeof(name), "dec.enc_out.b%d", static_cast<int>(b));
    dump_host_f32(name, session.encoder_output.data() + b * per_item, per_item, shape, 2, "decoder.enc_out");
  }
}

// Packs, encodes and reads back the batch; `lengths` receives each utterance's encoder frames.
int encode_batch(MedAsrSession& session, const MedAsrModel& model,
                 std::span<const std::vector<float>> features, std::span<const int32_t> frames,
                 std::vector<int32_t>& lengths, BatchEncodeOutput& out) {
  const int32_t n = static_cast<int32_t>(frames.size());
  const int32_t width = model.hp.num_mels;
  const int32_t t_max = *std::max_element(frames.begin(), frames.end());
  const bool masks = std::any_of(frames.begin(), frames.end(), [&](int32_t f) { return f != t_max; });
  // Each utterance's frame-major rows as one run of values, zero padded to t_max rows.
  std::vector<int32_t> values(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) values[i] = frames[i] * width;
  pack_batch_features(session.encoder_input, features, values, 1, t_max * width);

  MedAsrGraph g;
  if (int status = prepare_medasr_graph(session, model, t_max, n, masks, g)) return status;
  const int32_t t_enc = static_cast<int32_t>(g.raw_logits->ne[1]);
  lengths.resize(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) lengths[i] = medasr_encoder_frames(model.hp, frames[i]);
  ggml_backend_tensor_set(g.mel_in, session.encoder_input.data(), 0, ggml_nbytes(g.mel_in));
  upload_medasr_inputs(g, model);
  if (masks) {
    set_additive_pad_mask(g.attn_mask, lengths, t_enc, n);
    set_valid_frame_mask(g.conv_mask, lengths, t_enc, n);
  }
  for (int32_t i = 0; i < n; ++i) warn_medasr_range(model, lengths[static_cast<size_t>(i)], i);

  set_backend_n_threads(session.scratch_sched, session.n_threads);
  const auto start = Clock::now();
  if (ggml_backend_sched_graph_compute(session.scratch_sched, g.graph) != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "medasr run_batch: graph_compute failed");
    return ZELCOR_ERR_BACKEND;
  }
  out.encode_us = elapsed_us(start);
  dump_encoder_outputs(session, model, g);

  session.logits_tensor = g.raw_logits;
  const int64_t vocab = g.raw_logits->ne[0];
  if (vocab != model.hp.vocab_size || t_enc < 1) return ZELCOR_ERR_GGUF_LOAD;
  session.logits.resize(static_cast<size_t>(n) * static_cast<size_t>(t_enc) * static_cast<size_t>(vocab));
  ggml_backend_tensor_get(g.raw_logits, session.logits.data(), 0, session.logits.size() * sizeof(float));
  out.first = session.logits.data();
  out.stride = static_cast<int64_t>(t_enc) * vocab;
  return ZELCOR_OK;
}

}  // namespace

int run_batch(zelcor_session* base, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params) {
  if (base == nullptr || base->model == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<MedAsrSession&>(*base);
  const auto& model = static_cast<const MedAsrModel&>(*base->model);
  if (model.backend == nullptr || !model.frontend.has_value()) return ZELCOR_ERR_INVALID_ARGUMENT;

  std::vector<int32_t> lengths;
  BatchEncodeHooks hooks;
  hooks.feature_workers = session.n_threads;
  hooks.features = [&](int, const float* buffer, int count, std::vector<float>& features, int32_t& frames) {
    return compute_medasr_features(*model.frontend, buffer, count, 1, features, frames) == ZELCOR_OK &&
           medasr_encoder_frames(model.hp, frames) > 0;
  };
  hooks.single_run = [&](const float* buffer, int count) { return run(base, buffer, count, params); };
  hooks.encode = [&](std::span<const std::vector<float>> features, std::span<const int32_t> frames,
                     BatchEncodeOutput& out) {
    return encode_batch(session, model, features, frames, lengths, out);
  };
  hooks.decode = [&](int index, const float* logits) {
    const auto start = Clock::now();
    std::vector<int32_t> ids, at;
    medasr_ctc_greedy(logits, model.hp.vocab_size, lengths[static_cast<size_t>(index)], model.hp.blank_id,
                      ids, at);
    set_medasr_result(session, model.vocab, ids, at);
    session.decode_us = elapsed_us(start);
    return ZELCOR_OK;
  };
  return run_batch_encode(session, samples, n_samples, n, hooks);
}

}  // namespace zelcor::medasr
