#include "models/moonshine/moonshine_encode.h"

#include <chrono>
#include <string>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_session.h"
#include "models/moonshine/moonshine_encoder.h"

namespace zelcor::moonshine {
namespace {

// The taps under their reference labels: "enc.conv1.out" as "encoder.conv1", "enc.block.0.out" as
// "encoder.block0.out", "enc.audio.in" as "encoder.audio.in".
void dump_encoder(const MoonshineEncoderGraph& g) {
  if (!debug_dump_enabled()) return;
  for (ggml_tensor* t : g.taps) {
    std::string label = ggml_get_name(t);
    label.replace(0, 4, "encoder.");
    if (label.ends_with(".out") && !label.starts_with("encoder.block.")) label.resize(label.size() - 4);
    if (label.starts_with("encoder.block.")) label.erase(13, 1);
    dump_tensor(ggml_get_name(t), t, label.c_str());
  }
}

}  // namespace

int moonshine_encode_to_host(MoonshineSession& session, const MoonshineModel& model, const float* samples,
                             int32_t n_samples, std::vector<float>& out, int32_t& t_enc, const char* caller,
                             int64_t* compute_us) {
  if (!new_compute_ctx(session, moonshine_encoder_context_bytes(model.hp))) {
    log_printf(ZELCOR_LOG_ERROR, "%s: compute context allocation failed (encoder) — out of memory.", caller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  const MoonshineEncoderGraph g =
      build_moonshine_encoder(session.scratch_ctx, model.weights, model.hp, n_samples, session.encoder_flash,
                              model.primary_kind);
  if (g.audio == nullptr || g.output == nullptr || g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (int status = ensure_scheduler(session, model, caller)) return status;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: encoder graph allocation failed — out of memory.", caller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  ggml_backend_tensor_set(g.audio, samples, 0, ggml_nbytes(g.audio));
  std::vector<int32_t> positions(static_cast<size_t>(g.T_enc));
  for (int32_t i = 0; i < g.T_enc; ++i) positions[static_cast<size_t>(i)] = i;
  ggml_backend_tensor_set(g.positions, positions.data(), 0, ggml_nbytes(g.positions));
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  const auto start = std::chrono::steady_clock::now();
  if (ggml_backend_sched_graph_compute(session.scratch_sched, g.graph) != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "%s: encoder compute failed", caller);
    return ZELCOR_ERR_BACKEND;
  }
  if (compute_us != nullptr)
    *compute_us +=
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count();
  dump_encoder(g);
  t_enc = g.T_enc;
  out.resize(static_cast<size_t>(ggml_nelements(g.output)));
  ggml_backend_tensor_get(g.output, out.data(), 0, out.size() * sizeof(float));
  return ZELCOR_OK;
}

}  // namespace zelcor::moonshine
