#include "models/moss/moss_encode.h"

#include <algorithm>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_session.h"
#include "core/frontend/frontend_status.h"
#include "core/limits/graph_budget.h"
#include "models/moss/moss_encoder.h"

namespace zelcor::moss {
namespace {

constexpr const char* kCaller = "moss encode";

void dump_if_set(const ggml_tensor* t, const char* stage) {
  if (t != nullptr) dump_tensor(ggml_get_name(t), t, stage);
}

// One chunk through the front end and the encoder; appends its kept frames.
int encode_chunk(MossSession& session, const MossModel& model, const float* samples, int64_t real,
                 int64_t chunk, bool dump_first, std::vector<float>& frames, int64_t& mel_us,
                 int64_t& encode_us) {
  const MossHparams& hp = model.hp;
  const int32_t tokens = chunk_token_count(real, hp);
  if (tokens < 1) {
    log_printf(ZELCOR_LOG_ERROR, "moss encode: degenerate token_len for chunk (real_len=%d)",
               static_cast<int>(real));
    return ZELCOR_ERR_GGUF_LOAD;
  }
  std::vector<float> padded(static_cast<size_t>(chunk), 0.0f);
  std::copy(samples, samples + real, padded.begin());
  int32_t n_mels = 0, n_frames = 0;
  const int64_t mel_start = ggml_time_us();
  const int32_t fe = model.frontend->compute(padded.data(), padded.size(), session.mel, n_mels, n_frames,
                                             session.n_threads, 0);
  mel_us += ggml_time_us() - mel_start;
  if (fe != frontend_status::ok) {
    log_printf(ZELCOR_LOG_ERROR, "moss encode: mel compute failed (%s)",
               zelcor_status_string(static_cast<zelcor_status>(fe)));
    return fe;
  }
  if (dump_first) {
    const int64_t shape[] = {n_mels, n_frames};
    dump_host_f32("enc.mel.in", session.mel.data(), static_cast<int64_t>(session.mel.size()), shape, 2,
                  "frontend.mel.norm");
  }

  if (!new_compute_ctx(session, stack_context_bytes(kEncodeContextBytes, hp.enc_n_layers)))
    return ZELCOR_ERR_OUT_OF_MEMORY;
  const MossEncoderGraph g =
      build_encoder_graph(session.scratch_ctx, model.weights, hp, n_frames, session.encoder_use_flash);
  if (g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph)) return ZELCOR_ERR_OUT_OF_MEMORY;
  ggml_backend_tensor_set(g.mel_in, session.mel.data(), 0, ggml_nbytes(g.mel_in));
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  const int64_t start = ggml_time_us();
  if (ggml_backend_sched_graph_compute(session.scratch_sched, g.graph) != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "moss encode: encoder graph compute failed");
    return ZELCOR_ERR_BACKEND;
  }
  encode_us += ggml_time_us() - start;
  if (dump_first) {
    dump_if_set(g.pos_add, "enc.pos_add");
    dump_if_set(g.block_first, "enc.block.0");
    dump_if_set(g.block_last, "enc.block.last");
    dump_if_set(g.out, "enc.ln_post");
  }
  const int64_t keep = static_cast<int64_t>(tokens) * hp.audio_merge_size;
  const int64_t produced = g.out->ne[1];
  if (produced < keep) {
    log_printf(ZELCOR_LOG_ERROR, "moss encode: keep_cols=%d > T_whisper=%d", static_cast<int>(keep),
               static_cast<int>(produced));
    return ZELCOR_ERR_GGUF_LOAD;
  }
  // The frames past `keep` cover only the zero padding.
  const size_t width = static_cast<size_t>(hp.enc_d_model);
  const size_t offset = frames.size();
  frames.resize(offset + static_cast<size_t>(keep) * width);
  ggml_backend_tensor_get(g.out, frames.data() + offset, 0,
                          static_cast<size_t>(keep) * width * sizeof(float));
  return ZELCOR_OK;
}

}  // namespace

int encode(MossSession& session, const MossModel& model, const float* samples, int32_t n_samples, bool dump,
           std::vector<float>& embeddings, int32_t& n_tokens, int64_t& mel_us, int64_t& encode_us) {
  const MossHparams& hp = model.hp;
  embeddings.clear();
  n_tokens = 0;
  const int64_t chunk = chunk_samples(hp);
  if (int status = ensure_scheduler(session, model, kCaller)) return status;
  if (samples == nullptr || n_samples < 1 || chunk < 1) {
    log_printf(ZELCOR_LOG_ERROR, "moss encode: bad T_trim_total=%d", 0);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  const bool dumping = dump && debug_dump_enabled();
  std::vector<float> frames;
  for (int64_t begin = 0; begin < n_samples; begin += chunk) {
    const int64_t real = std::min<int64_t>(n_samples - begin, chunk);
    if (int status = encode_chunk(session, model, samples + begin, real, chunk, dumping && begin == 0, frames,
                                  mel_us, encode_us))
      return status;
  }
  const auto kept = static_cast<int32_t>(frames.size() / static_cast<size_t>(hp.enc_d_model));
  if (kept < 1 || kept % hp.audio_merge_size != 0) {
    log_printf(ZELCOR_LOG_ERROR, "moss encode: bad T_trim_total=%d", kept);
    return ZELCOR_ERR_GGUF_LOAD;
  }

  if (!new_compute_ctx(session, kEncodeContextBytes)) return ZELCOR_ERR_OUT_OF_MEMORY;
  const MossAdaptorGraph g = build_adaptor_graph(session.scratch_ctx, model.weights, hp, kept);
  if (g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph)) return ZELCOR_ERR_OUT_OF_MEMORY;
  ggml_backend_tensor_set(g.merge_in, frames.data(), 0, ggml_nbytes(g.merge_in));
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  const int64_t start = ggml_time_us();
  if (ggml_backend_sched_graph_compute(session.scratch_sched, g.graph) != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "moss encode: adaptor graph compute failed");
    return ZELCOR_ERR_BACKEND;
  }
  encode_us += ggml_time_us() - start;
  if (dumping) {
    dump_if_set(g.merged, "enc.merge");
    dump_if_set(g.out, "enc.adaptor");
  }
  n_tokens = g.n_tokens;
  embeddings.resize(static_cast<size_t>(n_tokens) * static_cast<size_t>(hp.hidden_size));
  ggml_backend_tensor_get(g.out, embeddings.data(), 0, embeddings.size() * sizeof(float));
  return ZELCOR_OK;
}

}  // namespace zelcor::moss
