#include "models/granite_speech5_ctc/granite5_ctc_run.h"

#include <chrono>

#include <ggml-alloc.h>
#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/thread_rules.h"
#include "core/conformer/granite_geometry.h"
#include "core/encdec/enc_dec_session.h"
#include "models/granite_speech5_ctc/granite5_ctc_decode.h"
#include "models/granite_speech5_ctc/granite5_ctc_encoder.h"
#include "models/granite_speech5_ctc/granite5_ctc_features.h"
#include "models/granite_speech5_ctc/granite5_ctc_model.h"

namespace zelcor::granite5_ctc {
namespace {

using Clock = std::chrono::steady_clock;

int64_t elapsed_us(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

template <typename T>
void upload(ggml_tensor* t, const std::vector<T>& values) {
  if (t != nullptr) ggml_backend_tensor_set(t, values.data(), 0, values.size() * sizeof(T));
}

}  // namespace

int64_t granite5_duration_ms(const Granite5CtcModel& model, int64_t n_samples) {
  const int32_t rate = model.hp.sample_rate;
  return rate < 1 ? 0 : n_samples * 1000 / rate;
}

int run_granite5_ctc_encoder(Granite5CtcSession& session, const Granite5CtcModel& model, int64_t T,
                             const std::vector<int64_t>& lengths, Granite5CtcGraph& g) {
  if (!new_compute_ctx(session, granite5_ctc_encoder_context_bytes(model.hp))) {
    log_printf(ZELCOR_LOG_ERROR,
               "granite5_ctc: compute context allocation failed — out of memory. Split long audio into shorter "
               "segments, or use a smaller batch.");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  g = build_granite5_ctc_encoder(session.scratch_ctx, model.weights, model.hp, T, lengths);
  if (g.graph == nullptr || g.out == nullptr || g.logits == nullptr) return ZELCOR_ERR_GGUF_LOAD;

  if (const int status = ensure_scheduler(session, model, "granite5_ctc")) return status;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph)) {
    log_printf(ZELCOR_LOG_ERROR,
               "granite5_ctc: encoder graph allocation failed — out of memory. Split long audio into shorter "
               "segments, or use a smaller batch.");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }

  ggml_backend_tensor_set(g.mel_in, session.features.data(), 0, ggml_nbytes(g.mel_in));
  upload(g.pos_rows, granite_conformer::block_pos_rows(model.hp.context_size, model.hp.max_pos_emb));
  for (const Granite5CtcGeometry& geo : g.geometries) {
    const granite_conformer::BlockGeometry& blocks = geo.blocks;
    upload(geo.pad_mask, granite_conformer::block_pad_mask(model.hp.context_size, blocks.t, blocks.lengths));
    if (geo.zero_pad != nullptr) upload(geo.zero_pad, std::vector<float>(ggml_nelements(geo.zero_pad), 0.0f));
    upload(geo.frame_mask, granite_conformer::frame_mask(blocks.t, blocks.lengths));
  }

  set_backend_n_threads(session.scratch_sched, session.n_threads);
  const auto start = Clock::now();
  if (ggml_backend_sched_graph_compute(session.scratch_sched, g.graph) != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "granite5_ctc: graph_compute failed");
    return ZELCOR_ERR_BACKEND;
  }
  session.encode_us = elapsed_us(start);
  if (debug_dump_enabled()) {
    for (const auto& [name, tensor] : g.debug) dump_tensor(name.c_str(), tensor, "encoder");
  }
  return ZELCOR_OK;
}

int run(zelcor_session* base, const float* samples, int n_samples, const zelcor_run_params*) {
  if (base == nullptr || samples == nullptr || n_samples < 1 || base->model == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<Granite5CtcSession&>(*base);
  const auto& model = static_cast<const Granite5CtcModel&>(*base->model);
  if (model.backend == nullptr || !model.frontend.has_value()) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (session.abort_callback != nullptr && session.abort_callback(session.abort_user_data) != 0) {
    session.aborted = true;
    return ZELCOR_ERR_ABORTED;
  }
  debug_dump_init();

  const auto mel_start = Clock::now();
  int32_t T = 0;
  const int status = compute_granite5_features(*model.frontend, model.hp, samples, n_samples,
                                               session.n_threads, session.features, T);
  session.mel_us = elapsed_us(mel_start);
  if (status != ZELCOR_OK) {
    log_printf(
        ZELCOR_LOG_ERROR,
        "granite5_ctc run: frontend failed on %d samples (%.2f s) — the clip is too short to produce an "
        "encoder frame.",
        n_samples, model.hp.sample_rate > 0 ? static_cast<double>(n_samples) / model.hp.sample_rate : 0.0);
    return status;
  }

  Granite5CtcGraph g;
  if (const int encoded = run_granite5_ctc_encoder(session, model, T, {}, g)) return encoded;
  const int32_t classes = model.hp.output_dim;
  session.logits.resize(static_cast<size_t>(g.t_enc) * static_cast<size_t>(classes));
  ggml_backend_tensor_get(g.logits, session.logits.data(), 0, session.logits.size() * sizeof(float));
  decode_granite5_ctc(session, model, session.logits.data(), static_cast<int32_t>(g.t_enc), classes,
                      granite5_duration_ms(model, n_samples), -1);
  return ZELCOR_OK;
}

}  // namespace zelcor::granite5_ctc
