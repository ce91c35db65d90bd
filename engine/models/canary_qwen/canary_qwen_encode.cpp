#include "models/canary_qwen/canary_qwen_encode.h"
#include "core/limits/graph_budget.h"

#include <chrono>
#include <cstdio>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_session.h"
#include "models/canary_qwen/canary_qwen_encoder.h"
#include "models/canary_qwen/canary_qwen_model.h"

namespace zelcor::canary_qwen {
namespace {

constexpr const char* kCaller = "canary_qwen run";
constexpr size_t kEncoderContextBytes = size_t{32} << 20;

void dump_block(const ggml_tensor* t, const char* stage) {
  if (t != nullptr) dump_tensor(ggml_get_name(t), t, stage);
}

void dump_outputs(const CanaryQwenEncoderGraph& g) {
  dump_tensor("enc.pre_encode.out", g.pre_encode, "encoder.pre_encode");
  dump_block(g.block_first, "encoder.block0");
  dump_block(g.block_mid, "encoder.block_mid");
  dump_block(g.block_last, "encoder.block_last");
  dump_tensor("enc.final", g.final, "encoder.final");
  dump_tensor("perception.proj.out", g.output, "perception.proj.out");
}

}  // namespace

int encode_audio(CanaryQwenSession& session, const CanaryQwenModel& model, int32_t n_mel_frames, int32_t& n_audio) {
  n_audio = 0;
  session.audio_embeddings.clear();
  if (!new_compute_ctx(session, stack_context_bytes(kEncoderContextBytes, model.hp.enc_n_layers))) {
    log_printf(ZELCOR_LOG_ERROR, "%s: ggml_init failed (encoder)", kCaller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  const CanaryQwenEncoderGraph g = build_encoder_graph(session.scratch_ctx, model.weights, model.hp, n_mel_frames,
                                                       session.encoder_flash, model.backend_name.c_str());
  if (g.graph == nullptr || g.output == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (session.mel.size() < static_cast<size_t>(ggml_nelements(g.mel_in))) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (int status = ensure_scheduler(session, model, kCaller)) return status;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: encoder graph allocation failed — out of memory.", kCaller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  ggml_backend_tensor_set(g.mel_in, session.mel.data(), 0, ggml_nbytes(g.mel_in));
  const bool dumping = debug_dump_enabled();
  if (dumping) {
    const int64_t shape[] = {kNumMels, n_mel_frames};
    dump_host_f32("enc.mel.in", session.mel.data(), ggml_nelements(g.mel_in), shape, 2, "frontend.mel.norm");
  }
  if (g.pos_emb != nullptr) {
    const auto frames = static_cast<int32_t>((g.pos_emb->ne[1] + 1) / 2);
    session.pos_table = relative_position_table(model.hp.enc_d_model, frames);
    ggml_backend_tensor_set(g.pos_emb, session.pos_table.data(), 0, ggml_nbytes(g.pos_emb));
    if (dumping) dump_tensor("enc.pos_emb", g.pos_emb, "encoder.pos_emb");
  }
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  const auto start = std::chrono::steady_clock::now();
  const ggml_status status = ggml_backend_sched_graph_compute(session.scratch_sched, g.graph);
  if (status != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "%s: encoder compute failed (%d)", kCaller, static_cast<int>(status));
    return ZELCOR_ERR_BACKEND;
  }
  session.encode_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  if (dumping) dump_outputs(g);
  n_audio = static_cast<int32_t>(g.output->ne[1]);
  session.audio_embeddings.resize(static_cast<size_t>(ggml_nelements(g.output)));
  ggml_backend_tensor_get(g.output, session.audio_embeddings.data(), 0, ggml_nbytes(g.output));
  return ZELCOR_OK;
}

}  // namespace zelcor::canary_qwen
