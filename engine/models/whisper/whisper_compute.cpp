#include "models/whisper/whisper_compute.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_session.h"
#include "models/whisper/whisper_graphs.h"
#include "models/whisper/whisper_model.h"
#include "models/whisper/whisper_perf.h"

namespace zelcor::whisper {
namespace {

int fail(int status, const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return status;
}

}  // namespace

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool ensure_compute_ctx(WhisperSession& s, size_t bytes) {
  if (s.model != nullptr)
    bytes = std::max(bytes, whisper_context_bytes(static_cast<const WhisperModel*>(s.model)->hp));
  if (s.scratch_ctx != nullptr && s.compute_ctx_bytes >= bytes) {
    ggml_reset(s.scratch_ctx);
    return true;
  }
  if (!new_compute_ctx(s, bytes)) {
    s.compute_ctx_bytes = 0;
    return false;
  }
  s.compute_ctx_bytes = bytes;
  return true;
}

bool allocate_graph(WhisperSession& s, ggml_cgraph* graph) {
  ggml_backend_sched_reset(s.scratch_sched);
  return ggml_backend_sched_alloc_graph(s.scratch_sched, graph);
}

bool compute_graph(WhisperSession& s, ggml_cgraph* graph) {
  return ggml_backend_sched_graph_compute(s.scratch_sched, graph) == GGML_STATUS_SUCCESS;
}

void upload(ggml_tensor* t, const void* data) {
  if (t != nullptr) ggml_backend_tensor_set(t, data, 0, ggml_nbytes(t));
}

void read_row(const ggml_tensor* t, int32_t row, std::vector<float>& out) {
  const size_t n = static_cast<size_t>(t->ne[0]);
  out.resize(n);
  ggml_backend_tensor_get(t, out.data(), static_cast<size_t>(row) * t->nb[1], n * sizeof(float));
}

std::vector<float> causal_rows(int32_t rows, int32_t n_past, int32_t width) {
  std::vector<float> m(static_cast<size_t>(rows) * static_cast<size_t>(width), -1e9f);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c <= n_past + r && c < width; ++c) m[static_cast<size_t>(r) * width + c] = 0.0f;
  return m;
}

std::vector<float> cross_rows(int32_t rows, int32_t t_enc, int32_t t_cross) {
  std::vector<float> m(static_cast<size_t>(rows) * static_cast<size_t>(t_cross), -1e9f);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < t_enc; ++c) m[static_cast<size_t>(r) * t_cross + c] = 0.0f;
  return m;
}

std::vector<float> suppress_row(int32_t n, const std::vector<int32_t>& ids) {
  std::vector<float> row(static_cast<size_t>(std::max(n, 0)), 0.0f);
  for (int32_t id : ids)
    if (id >= 0 && id < n) row[static_cast<size_t>(id)] = -INFINITY;
  return row;
}

int encode_window(WhisperSession& s, const WhisperModel& m, const std::vector<float>& mel, int32_t frames_per_window,
                  bool dump, int32_t& t_enc, StageTimes& times) {
  Stopwatch watch;
  if (!ensure_compute_ctx(s, 8 * kMiB))
    return fail(ZELCOR_ERR_OUT_OF_MEMORY, "whisper run: ensure_compute_ctx (encoder) failed");
  const WhisperNet net{m.weights, m.hp};
  const EncoderGraph g = build_encoder_graph(s.scratch_ctx, net, frames_per_window, s.encoder_flash);
  if (g.mel_in == nullptr || g.graph == nullptr || g.out == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  const int32_t d = static_cast<int32_t>(g.out->ne[0]);
  t_enc = static_cast<int32_t>(g.out->ne[1]);
  if (s.enc_out.tensor == nullptr || s.enc_out.d != d || s.enc_out.T_enc != t_enc) {
    if (!enc_out_init(s.enc_out, m.backend, d, t_enc))
      return fail(ZELCOR_ERR_OUT_OF_MEMORY, "whisper run: enc_out_init failed");
  }
  ggml_build_forward_expand(g.graph, ggml_cpy(s.scratch_ctx, g.out, s.enc_out.tensor));
  if (s.scratch_sched == nullptr && ensure_scheduler(s, m, "whisper run") != ZELCOR_OK) return ZELCOR_ERR_BACKEND;
  set_backend_n_threads(s.scratch_sched, s.n_threads);
  times.build += watch.lap();
  if (!allocate_graph(s, g.graph))
    return fail(ZELCOR_ERR_OUT_OF_MEMORY, "whisper run: ggml_backend_sched_alloc_graph failed (encoder)");
  upload(g.mel_in, mel.data());
  times.alloc += watch.lap();
  if (ggml_status status = ggml_backend_sched_graph_compute(s.scratch_sched, g.graph); status != GGML_STATUS_SUCCESS)
    return fail(ZELCOR_ERR_BACKEND, "whisper run: encoder graph compute failed (%d)", static_cast<int>(status));
  times.compute += watch.lap();
  if (dump && debug_dump_enabled()) {
    dump_tensor("enc.mel.in", g.mel_in, "encoder.mel");
    dump_tensor("enc.conv1.out", g.conv1_out, "encoder.conv1");
    dump_tensor("enc.conv2.out", g.conv2_out, "encoder.conv2");
    dump_tensor("enc.pos_emb", g.pos_emb, "encoder.pos_emb");
    dump_tensor("enc.embed.out", g.embed_out, "encoder.embed");
    char stage[48];
    for (size_t i = 0; i < g.blocks.size(); ++i) {
      std::snprintf(stage, sizeof(stage), "encoder.block%zu.out", i);
      dump_tensor(ggml_get_name(g.blocks[i]), g.blocks[i], stage);
    }
    dump_tensor("enc.final", g.out, "encoder.final");
  }
  return ZELCOR_OK;
}

int detect_language(WhisperSession& s, const WhisperModel& m, int32_t sot, int32_t t_enc, int32_t& token,
                    std::string& code) {
  const int32_t d = s.enc_out.d;
  s.enc_host.resize(static_cast<size_t>(d) * static_cast<size_t>(t_enc));
  ggml_backend_tensor_get(s.enc_out.tensor, s.enc_host.data(), 0, s.enc_host.size() * sizeof(float));
  if (!ensure_compute_ctx(s, 16 * kMiB)) return ZELCOR_ERR_OUT_OF_MEMORY;
  const WhisperNet net{m.weights, m.hp};
  const PlainDecoderGraph g = build_decoder_graph(s.scratch_ctx, net, 1, t_enc, s.decoder_flash);
  if (g.graph == nullptr || g.out == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (!allocate_graph(s, g.graph)) return ZELCOR_ERR_OUT_OF_MEMORY;
  upload(g.token_ids, &sot);
  upload(g.encoder_out, s.enc_host.data());
  if (!compute_graph(s, g.graph)) return ZELCOR_ERR_BACKEND;
  read_row(g.out, 0, s.logits);
  int32_t best = -1;
  size_t best_index = 0;
  for (size_t i = 0; i < m.language_tokens.size(); ++i) {
    const int32_t id = m.language_tokens[i];
    if (id < 0 || static_cast<size_t>(id) >= s.logits.size()) continue;
    if (best < 0 || s.logits[static_cast<size_t>(id)] > s.logits[static_cast<size_t>(best)]) {
      best = id;
      best_index = i;
    }
  }
  if (best >= 0) {
    token = best;
    if (best_index < m.language_codes.size()) code = m.language_codes[best_index];
  }
  return ZELCOR_OK;
}

}  // namespace zelcor::whisper
