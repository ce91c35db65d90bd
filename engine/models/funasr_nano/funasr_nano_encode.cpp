#include "models/funasr_nano/funasr_nano_encode.h"
#include "core/limits/graph_budget.h"

#include <chrono>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_session.h"
#include "core/sanm/sanm_block.h"
#include "core/sanm/sanm_stack_dump.h"
#include "models/funasr_nano/funasr_nano_encoder.h"
#include "models/funasr_nano/funasr_nano_model.h"

namespace zelcor::funasr_nano {
namespace {

constexpr const char* kCaller = "funasr_nano run";
constexpr size_t kEncoderContextBytes = 32u << 20;
constexpr size_t kAdaptorContextBytes = 8u << 20;

using Clock = std::chrono::steady_clock;

int64_t us_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

void dump_tap(const ggml_tensor* t, const char* stage) {
  if (t != nullptr) dump_tensor(ggml_get_name(t), t, stage);
}

void dump_encoder(const FunAsrNanoEncoderGraph& g) {
  if (!debug_dump_enabled()) return;
  dump_tap(g.embedded, "encoder.embed.pos_added");
  sanm::dump_sanm_stack_taps(g.stack);
}

void dump_adaptor(const FunAsrNanoAdaptorGraph& g) {
  if (!debug_dump_enabled()) return;
  dump_tensor("adaptor.linear1.out", g.linear1, "adaptor.linear1");
  dump_tensor("adaptor.linear2.out", g.linear2, "adaptor.linear2");
  if (g.block0 != nullptr) dump_tensor("adaptor.blocks.0.out", g.block0, "adaptor.blocks.0");
  dump_tensor("adaptor.out", g.out, "adaptor.out");
}

int allocate(FunAsrNanoSession& session, ggml_cgraph* graph, const char* message) {
  ggml_backend_sched_reset(session.scratch_sched);
  if (ggml_backend_sched_alloc_graph(session.scratch_sched, graph)) return ZELCOR_OK;
  log_printf(ZELCOR_LOG_ERROR, "%s", message);
  return ZELCOR_ERR_OUT_OF_MEMORY;
}

int run_encoder(FunAsrNanoSession& session, const FunAsrNanoModel& model, int32_t n_frames, AudioTimes& times) {
  const FunAsrNanoHparams& hp = model.hp;
  if (!new_compute_ctx(
          session, stack_context_bytes(kEncoderContextBytes, hp.encoder.n_blocks + hp.encoder.tp_blocks))) {
    log_printf(ZELCOR_LOG_ERROR, "funasr_nano run: ggml_init for compute_ctx failed");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  const FunAsrNanoEncoderGraph g = build_encoder_graph(session.scratch_ctx, model.weights, hp, n_frames);
  if (g.graph == nullptr || g.out == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (int status = ensure_scheduler(session, model, kCaller)) return status;
  if (int status = allocate(session, g.graph, "funasr_nano run: encoder graph allocation failed — out of memory."))
    return status;
  ggml_backend_tensor_set(g.features, session.features.data(), 0, ggml_nbytes(g.features));
  sanm::sinusoidal_positions(session.positions, hp.encoder.d_input, n_frames);
  ggml_backend_tensor_set(g.positions, session.positions.data(), 0, ggml_nbytes(g.positions));
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  const auto start = Clock::now();
  if (const ggml_status status = ggml_backend_sched_graph_compute(session.scratch_sched, g.graph);
      status != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "funasr_nano run: encoder graph compute failed (%d)", static_cast<int>(status));
    return ZELCOR_ERR_BACKEND;
  }
  times.encoder_us = us_since(start);
  dump_encoder(g);
  session.encoder_out.resize(static_cast<size_t>(ggml_nelements(g.out)));
  ggml_backend_tensor_get(g.out, session.encoder_out.data(), 0, ggml_nbytes(g.out));
  return ZELCOR_OK;
}

int run_adaptor(FunAsrNanoSession& session, const FunAsrNanoModel& model, int32_t n_frames, AudioTimes& times) {
  if (!new_compute_ctx(session, stack_context_bytes(kAdaptorContextBytes, model.hp.adaptor_n_blocks)))
    return ZELCOR_ERR_OUT_OF_MEMORY;
  const FunAsrNanoAdaptorGraph g = build_adaptor_graph(session.scratch_ctx, model.weights, model.hp, n_frames);
  if (g.graph == nullptr || g.out == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (int status = allocate(session, g.graph, "funasr_nano run: adaptor graph allocation failed — out of memory."))
    return status;
  // The load refuses an adaptor whose input width is not the encoder's, so the rows fit as they are.
  ggml_backend_tensor_set(g.input, session.encoder_out.data(), 0, ggml_nbytes(g.input));
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  const auto start = Clock::now();
  if (const ggml_status status = ggml_backend_sched_graph_compute(session.scratch_sched, g.graph);
      status != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "funasr_nano run: adaptor graph compute failed (%d)", static_cast<int>(status));
    return ZELCOR_ERR_BACKEND;
  }
  times.adaptor_us = us_since(start);
  dump_adaptor(g);
  session.adaptor_out.resize(static_cast<size_t>(ggml_nelements(g.out)));
  ggml_backend_tensor_get(g.out, session.adaptor_out.data(), 0, ggml_nbytes(g.out));
  return ZELCOR_OK;
}

}  // namespace

int32_t compute_features(FunAsrNanoSession& session, const FunAsrNanoModel& model, const float* samples,
                         int n_samples, AudioTimes& times) {
  const auto start = Clock::now();
  const int32_t n_frames = model.frontend->compute(samples, static_cast<uint64_t>(n_samples), session.features);
  times.features_us = us_since(start);
  if (n_frames <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "funasr_nano run: input too short (n_samples=%d -> T_lfr=0)", n_samples);
    return 0;
  }
  if (debug_dump_enabled()) {
    const int64_t shape[] = {n_frames, model.hp.encoder.d_input};
    dump_host_f32("frontend.fbank.lfr.cmvn.out", session.features.data(),
                  static_cast<int64_t>(session.features.size()), shape, 2, "frontend.lfr.cmvn");
  }
  return n_frames;
}

int encode_audio(FunAsrNanoSession& session, const FunAsrNanoModel& model, int32_t n_frames, AudioTimes& times) {
  if (int status = run_encoder(session, model, n_frames, times)) return status;
  return run_adaptor(session, model, n_frames, times);
}

}  // namespace zelcor::funasr_nano
