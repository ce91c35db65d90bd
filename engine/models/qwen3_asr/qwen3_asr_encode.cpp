#include "models/qwen3_asr/qwen3_asr_encode.h"

#include <chrono>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_session.h"
#include "core/limits/graph_budget.h"
#include "models/qwen3_asr/qwen3_asr_encoder.h"
#include "models/qwen3_asr/qwen3_asr_model.h"

namespace zelcor::qwen3_asr {
namespace {

constexpr size_t kComputeContextBytes = 16u << 20;
constexpr const char* kCaller = "qwen3_asr run";

int64_t us_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

int refuse(int status, const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return status;
}

void upload_inputs(const QwenAsrEncoderGraph& g, const QwenAsrSession& session, const QwenAsrHparams& hp) {
  std::vector<float> chunks;
  chunk_mel(session.mel.data(), hp.enc_num_mel_bins, g.chunking.n_frames, g.chunking, chunks);
  ggml_backend_tensor_set(g.mel_in, chunks.data(), 0, ggml_nbytes(g.mel_in));
  const std::vector<float> positions = encoder_sinusoids(hp.enc_d_model, g.chunking.tokens_per_chunk);
  ggml_backend_tensor_set(g.pos_in, positions.data(), 0, ggml_nbytes(g.pos_in));
  const std::vector<float> mask = full_attention_mask(g.chunking);
  if (g.mask_in->type == GGML_TYPE_F16) {
    std::vector<ggml_fp16_t> half(mask.size());
    ggml_fp32_to_fp16_row(mask.data(), half.data(), static_cast<int64_t>(mask.size()));
    ggml_backend_tensor_set(g.mask_in, half.data(), 0, ggml_nbytes(g.mask_in));
  } else {
    ggml_backend_tensor_set(g.mask_in, mask.data(), 0, ggml_nbytes(g.mask_in));
  }
}

void dump_taps(const QwenAsrEncoderGraph& g) {
  if (!debug_dump_enabled()) return;
  dump_tensor("enc.subsample.out", g.subsample_out, "enc.subsample");
  dump_tensor("enc.pos_add.out", g.pos_add_out, "enc.pos_add");
  dump_tensor("enc.block.0.out", g.block0_out, "enc.block.0");
  dump_tensor(ggml_get_name(g.block_last_out), g.block_last_out, "enc.block.last");
  dump_tensor("enc.ln_post.out", g.ln_post_out, "enc.ln_post");
  dump_tensor("enc.proj.out", g.out, "enc.proj");
}

}  // namespace

int encode_utterance(QwenAsrSession& session, const QwenAsrModel& model, int32_t n_frames,
                     int32_t& n_audio_tokens, EncodeTimings* timings) {
  const auto build_start = std::chrono::steady_clock::now();
  const QwenAsrHparams& hp = model.hp;
  const QwenAsrChunking chunking = compute_chunking(n_frames, hp);
  if (chunking.n_chunks < 1)
    return refuse(ZELCOR_ERR_GGUF_LOAD, "qwen3_asr run: encoder timing is degenerate (n_mel_frames=%d)",
                  n_frames);
  if (session.mel.size() != static_cast<size_t>(hp.enc_num_mel_bins) * static_cast<size_t>(n_frames))
    return refuse(ZELCOR_ERR_GGUF_LOAD, "qwen3_asr run: mel holds %zu values, not %d bins x %d frames",
                  session.mel.size(), hp.enc_num_mel_bins, n_frames);
  if (!new_compute_ctx(session, stack_context_bytes(kComputeContextBytes, hp.enc_n_layers)))
    return refuse(ZELCOR_ERR_OUT_OF_MEMORY, "qwen3_asr run: ggml_init for compute_ctx failed");
  const QwenAsrEncoderGraph g =
      build_encoder_graph(session.scratch_ctx, model.weights, hp, chunking, session.encoder_flash);
  if (g.graph == nullptr || g.out == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (int status = ensure_scheduler(session, model, kCaller)) return status;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph))
    return refuse(ZELCOR_ERR_OUT_OF_MEMORY,
                  "qwen3_asr run: encoder graph allocation failed — out of memory.");
  upload_inputs(g, session, hp);
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  const auto start = std::chrono::steady_clock::now();
  const ggml_status status = ggml_backend_sched_graph_compute(session.scratch_sched, g.graph);
  if (status != GGML_STATUS_SUCCESS)
    return refuse(ZELCOR_ERR_BACKEND, "qwen3_asr run: encoder graph compute failed (%d)",
                  static_cast<int>(status));
  const auto read_start = std::chrono::steady_clock::now();
  session.encode_us = us_between(start, read_start);
  dump_taps(g);
  session.encoder_out.resize(static_cast<size_t>(ggml_nelements(g.out)));
  ggml_backend_tensor_get(g.out, session.encoder_out.data(), 0, ggml_nbytes(g.out));
  n_audio_tokens = static_cast<int32_t>(g.out->ne[1]);
  if (timings != nullptr) {
    timings->build_us = us_between(build_start, start);
    timings->compute_us = session.encode_us;
    timings->read_us = us_between(read_start, std::chrono::steady_clock::now());
  }
  return ZELCOR_OK;
}

}  // namespace zelcor::qwen3_asr
