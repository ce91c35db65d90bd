#include "models/gigaam/gigaam_batch.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/batch/batch_encode.h"
#include "core/batch/batch_packing.h"
#include "core/batch/thread_rules.h"
#include "models/gigaam/gigaam_encoder.h"
#include "models/gigaam/gigaam_model.h"
#include "models/gigaam/gigaam_run.h"

namespace zelcor::gigaam {
namespace {

using Clock = std::chrono::steady_clock;

// Packs, encodes and reads back the batch; `lengths` receives each utterance's encoder frames.
int encode_batch(GigaamSession& session, const GigaamModel& model,
                 std::span<const std::vector<float>> features, std::span<const int32_t> frames,
                 std::vector<int32_t>& lengths, BatchEncodeOutput& out) {
  const int32_t n = static_cast<int32_t>(frames.size());
  const int32_t t_max = *std::max_element(frames.begin(), frames.end());
  const bool masks = std::any_of(frames.begin(), frames.end(), [&](int32_t f) { return f != t_max; });
  pack_batch_features(session.mel, features, frames, model.hp.num_mels, t_max);

  GigaamGraph g;
  if (int status = prepare_gigaam_graph(session, model, t_max, n, masks, g)) return status;
  if (g.encoded == nullptr || g.encoded->ne[0] < 1 || g.encoded->ne[1] < 1) return ZELCOR_ERR_GGUF_LOAD;
  const int32_t t_enc = static_cast<int32_t>(g.encoded->ne[1]);
  const int32_t d = static_cast<int32_t>(g.encoded->ne[0]);

  std::vector<int32_t> sub1(frames.size());
  std::vector<int32_t> sub2(frames.size());
  lengths.assign(frames.size(), t_enc);
  for (size_t i = 0; i < frames.size(); ++i) {
    sub1[i] = (frames[i] - 1) / 2 + 1;
    sub2[i] = gigaam_encoder_frames(frames[i]);
    if (masks) lengths[i] = std::min(t_enc, sub2[i]);
  }
  if (masks) {
    set_additive_pad_mask(g.attn_mask, lengths, t_enc, n);
    set_valid_frame_mask(g.conv_mask, lengths, t_enc, n);
    if (g.mask_s1 != nullptr) set_valid_frame_mask(g.mask_s1, sub1, static_cast<int>(g.mask_s1->ne[0]), n);
    if (g.mask_s2 != nullptr) set_valid_frame_mask(g.mask_s2, sub2, static_cast<int>(g.mask_s2->ne[0]), n);
  }
  set_gigaam_positions(g);
  ggml_backend_tensor_set(g.mel_in, session.mel.data(), 0, session.mel.size() * sizeof(float));

  set_backend_n_threads(session.encoder_sched, session.n_threads);
  const auto start = Clock::now();
  if (ggml_backend_sched_graph_compute(session.encoder_sched, g.graph) != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "gigaam run_batch: graph_compute failed");
    return ZELCOR_ERR_BACKEND;
  }
  out.encode_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();

  session.encoded.resize(static_cast<size_t>(n) * static_cast<size_t>(t_enc) * static_cast<size_t>(d));
  ggml_backend_tensor_get(g.encoded, session.encoded.data(), 0, session.encoded.size() * sizeof(float));
  out.first = session.encoded.data();
  out.stride = static_cast<int64_t>(t_enc) * d;
  return ZELCOR_OK;
}

}  // namespace

int run_batch(zelcor_session* base, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params) {
  if (base == nullptr || base->model == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (base->model->backends.empty() && base->model->backend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<GigaamSession&>(*base);
  const auto& model = static_cast<const GigaamModel&>(*base->model);

  const int threads = session.n_threads >= 1 ? session.n_threads : resolve_n_threads(8);
  const int workers = std::max(1, std::min(threads, n));
  const int threads_per_item = std::max(1, threads / workers);
  std::vector<int32_t> lengths;

  BatchEncodeHooks hooks;
  hooks.feature_workers = workers;
  hooks.features = [&](int, const float* buffer, int count, std::vector<float>& features, int32_t& frames) {
    return compute_gigaam_mel(model.frontend, buffer, count, features, frames, threads_per_item) == ZELCOR_OK;
  };
  hooks.single_run = [&](const float* buffer, int count) { return run_gigaam(base, buffer, count, params); };
  hooks.before_encode = [&](int, int count) { warn_gigaam_duration(model, count); };
  hooks.encode = [&](std::span<const std::vector<float>> features, std::span<const int32_t> frames,
                     BatchEncodeOutput& out) {
    return encode_batch(session, model, features, frames, lengths, out);
  };
  hooks.decode = [&](int index, const float* rows) {
    return decode_gigaam(session, model.host, model.dims, model.vocab, rows,
                         lengths[static_cast<size_t>(index)], model.hp.d_model, index);
  };
  return run_batch_encode(session, samples, n_samples, n, hooks);
}

}  // namespace zelcor::gigaam
