#include "models/granite_speech/granite_speech_encode.h"
#include "core/limits/graph_budget.h"

#include <functional>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_session.h"
#include "models/granite_speech/granite_speech_encoder.h"
#include "models/granite_speech/granite_speech_projector.h"

namespace zelcor::granite {
namespace {

constexpr size_t kEncoderContextBytes = 32u << 20;
constexpr size_t kProjectorContextBytes = 16u << 20;

std::vector<float> read_tensor(const ggml_tensor* t) {
  std::vector<float> v(static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_get(t, v.data(), 0, ggml_nbytes(t));
  return v;
}

// Allocates a built graph on the session's scheduler, fills its inputs (`fill` gives 0 or a logged
// status) and computes it: 0, 7 or 8 (logged).
int compute(GraniteSession& session, ggml_cgraph* graph, const char* caller, const char* stage,
            const std::function<int()>& fill, int64_t& compute_us) {
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, graph)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: %s graph allocation failed — out of memory.", caller, stage);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  if (int status = fill()) return status;
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  const int64_t start = ggml_time_us();
  const ggml_status status = ggml_backend_sched_graph_compute(session.scratch_sched, graph);
  compute_us = ggml_time_us() - start;
  if (status != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "%s: %s graph compute failed (%d)", caller, stage, static_cast<int>(status));
    return ZELCOR_ERR_BACKEND;
  }
  return ZELCOR_OK;
}

int run_encoder(GraniteSession& session, const GraniteModel& model, const std::vector<float>& mel, int32_t t,
                const char* caller, bool dump, AudioEncoding& out) {
  if (!new_compute_ctx(session, stack_context_bytes(kEncoderContextBytes, model.hp.enc_n_layers))) {
    log_printf(ZELCOR_LOG_ERROR, "%s: compute context allocation failed — out of memory.", caller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  const GraniteEncoderGraph g = build_encoder_graph(session.scratch_ctx, model.weights, model.hp, t);
  if (g.graph == nullptr || g.out == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (int status = ensure_scheduler(session, model, caller)) return status;
  if (int status = compute(
          session, g.graph, caller, "encoder",
          [&] {
            fill_encoder_inputs(g, model.hp, mel);
            return int{ZELCOR_OK};
          },
          out.encoder_us))
    return status;
  if (dump && debug_dump_enabled()) {
    for (const auto& [name, tap] : g.taps) dump_tensor(name.c_str(), tap, "encoder");
    dump_tensor("enc.out", g.out, "encoder");
  }
  out.encoder_out = read_tensor(g.out);
  out.t_enc = t;
  return ZELCOR_OK;
}

int run_projector(GraniteSession& session, const GraniteModel& model, const char* caller, bool dump,
                  AudioEncoding& out) {
  if (!new_compute_ctx(session, stack_context_bytes(kProjectorContextBytes, model.hp.proj_n_layers))) {
    log_printf(ZELCOR_LOG_ERROR, "%s: projector compute context allocation failed — out of memory.", caller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  const GraniteProjectorGraph g =
      build_projector_graph(session.scratch_ctx, model.weights, model.hp, out.t_enc);
  if (g.graph == nullptr || g.out == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (int status = compute(
          session, g.graph, caller, "projector", [&] { return fill_projector_inputs(g, out.encoder_out); },
          out.projector_us))
    return status;
  if (dump && debug_dump_enabled()) {
    dump_tensor("proj.qformer.out", g.qformer_out, "projector");
    dump_tensor("proj.out", g.out, "projector");
  }
  out.embeddings = read_tensor(g.out);
  out.n_audio = g.n_audio;
  ggml_free(session.scratch_ctx);
  session.scratch_ctx = nullptr;
  return ZELCOR_OK;
}

}  // namespace

int encode_audio(GraniteSession& session, const GraniteModel& model, const std::vector<float>& mel, int32_t t,
                 const char* caller, bool dump, AudioEncoding& out) {
  out = AudioEncoding{};
  if (int status = run_encoder(session, model, mel, t, caller, dump, out)) return status;
  return run_projector(session, model, caller, dump, out);
}

}  // namespace zelcor::granite
