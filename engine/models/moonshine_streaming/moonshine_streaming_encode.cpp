#include "models/moonshine_streaming/moonshine_streaming_encode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_session.h"
#include "models/moonshine_streaming/moonshine_streaming_adapter.h"
#include "models/moonshine_streaming/moonshine_streaming_encoder.h"
#include "models/moonshine_streaming/moonshine_streaming_window_mask.h"

namespace zelcor::moonshine_streaming {
namespace {

constexpr size_t kAdapterContextBytes = size_t{4} << 20;

int64_t elapsed_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

int fail(int status, const char* message) {
  log_printf(ZELCOR_LOG_ERROR, "%s", message);
  return status;
}

// "enc.embedder.conv1.out" as "encoder.embedder.conv1", "enc.block.3.out" as "encoder.block3.out".
void dump_encoder(const EncoderGraph& g) {
  for (const ggml_tensor* t : g.taps) {
    std::string stage = ggml_get_name(t);
    stage.replace(0, 4, "encoder.");
    if (stage.starts_with("encoder.block.")) {
      stage.erase(13, 1);
    } else if (stage.ends_with(".out")) {
      stage.resize(stage.size() - 4);
    }
    dump_tensor(ggml_get_name(t), t, stage.c_str());
  }
}

bool aborted(zelcor_session& session) {
  if (session.abort_callback == nullptr || session.abort_callback(session.abort_user_data) == 0) return false;
  session.aborted = true;
  return true;
}

}  // namespace

std::vector<float> padded_to_frames(const MoonshineStreamingHParams& hp, const float* samples,
                                    int64_t n_samples) {
  const int64_t frame = std::max<int64_t>(hp.frame_len, 1);
  std::vector<float> out(static_cast<size_t>((n_samples + frame - 1) / frame * frame), 0.0f);
  std::copy_n(samples, n_samples, out.begin());
  return out;
}

int encode_window(MoonshineStreamingSession& session, const MoonshineStreamingModel& model,
                  const float* samples, int32_t n_samples, bool dump, std::vector<float>& out,
                  int32_t& t_enc, EncoderPart part) {
  const MoonshineStreamingHParams& hp = model.hp;
  const bool from_samples = part != EncoderPart::Blocks;
  if (n_samples < 1 || (from_samples && (hp.frame_len < 1 || n_samples % hp.frame_len != 0))) {
    log_printf(ZELCOR_LOG_ERROR, "moonshine_streaming encode_window: invalid n_samples=%d (frame_len=%d)",
               n_samples, hp.frame_len);
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  const auto start = std::chrono::steady_clock::now();
  if (!new_compute_ctx(session, encoder_graph_context_bytes(hp)))
    return fail(ZELCOR_ERR_OUT_OF_MEMORY,
                "moonshine_streaming encode_window: compute context allocation failed — out of memory.");
  const EncoderGraph g =
      build_encoder_graph(session.scratch_ctx, model.weights, hp, n_samples, session.encoder_flash, part);
  if (g.audio == nullptr || g.output == nullptr || g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (int status = ensure_scheduler(session, model, "moonshine_streaming")) return status;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph))
    return fail(ZELCOR_ERR_OUT_OF_MEMORY,
                "moonshine_streaming encode_window: encoder graph allocation failed — out of memory.");
  ggml_backend_tensor_set(g.audio, samples, 0, ggml_nbytes(g.audio));
  std::vector<float> mask(static_cast<size_t>(g.T_enc) * static_cast<size_t>(g.T_enc));
  for (size_t l = 0; l < g.masks.size(); ++l) {
    const auto layer = static_cast<int32_t>(l);
    fill_window_mask(g.T_enc, left_window(hp, layer), right_window(hp, layer), mask.data());
    ggml_backend_tensor_set(g.masks[l], mask.data(), 0, ggml_nbytes(g.masks[l]));
  }
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  if (ggml_backend_sched_graph_compute(session.scratch_sched, g.graph) != GGML_STATUS_SUCCESS)
    return fail(ZELCOR_ERR_BACKEND, "moonshine_streaming encode_window: encoder compute failed");
  if (dump && debug_dump_enabled()) dump_encoder(g);
  out.resize(static_cast<size_t>(ggml_nelements(g.output)));
  ggml_backend_tensor_get(g.output, out.data(), 0, out.size() * sizeof(float));
  t_enc = g.T_enc;
  session.encode_us += elapsed_since(start);
  return ZELCOR_OK;
}

int run_adapter(MoonshineStreamingSession& session, const MoonshineStreamingModel& model,
                const std::vector<float>& frames, int32_t n_frames, int32_t first_position, bool dump,
                std::vector<float>& out) {
  const MoonshineStreamingHParams& hp = model.hp;
  if (aborted(session)) return ZELCOR_ERR_ABORTED;
  if (n_frames < 1 || first_position < 0 ||
      frames.size() != static_cast<size_t>(n_frames) * static_cast<size_t>(hp.enc_d_model))
    return ZELCOR_ERR_INVALID_ARGUMENT;
  // Rows past the position table do not exist.
  if (static_cast<int64_t>(first_position) + n_frames > hp.max_position_embeddings) {
    log_printf(
        ZELCOR_LOG_ERROR,
        "moonshine_streaming adapter: frames %d..%d are beyond the %d positions the model covers (%lld ms)",
        first_position, first_position + n_frames - 1, hp.max_position_embeddings,
        static_cast<long long>(max_audio_ms(hp)));
    return ZELCOR_ERR_INPUT_TOO_LONG;
  }
  const auto start = std::chrono::steady_clock::now();
  if (int status = ensure_scheduler(session, model, "moonshine_streaming")) return status;
  if (!new_compute_ctx(session, kAdapterContextBytes))
    return fail(ZELCOR_ERR_OUT_OF_MEMORY,
                "moonshine_streaming adapter: compute context allocation failed — out of memory.");
  const AdapterGraph g = build_adapter_graph(session.scratch_ctx, model.weights, hp, n_frames);
  if (g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph))
    return fail(ZELCOR_ERR_OUT_OF_MEMORY,
                "moonshine_streaming adapter: graph allocation failed — out of memory.");
  ggml_backend_tensor_set(g.encoder_in, frames.data(), 0, ggml_nbytes(g.encoder_in));
  std::vector<int32_t> positions(static_cast<size_t>(n_frames));
  for (int32_t i = 0; i < n_frames; ++i) positions[static_cast<size_t>(i)] = first_position + i;
  ggml_backend_tensor_set(g.pos_ids, positions.data(), 0, ggml_nbytes(g.pos_ids));
  if (ggml_backend_sched_graph_compute(session.scratch_sched, g.graph) != GGML_STATUS_SUCCESS)
    return fail(ZELCOR_ERR_BACKEND, "moonshine_streaming adapter: compute failed");
  if (dump && debug_dump_enabled()) {
    dump_tensor("adapter.pos_emb", g.pos_emb, "adapter.pos_emb");
    dump_tensor("adapter.out", g.output, "adapter.out");
  }
  out.resize(static_cast<size_t>(ggml_nelements(g.output)));
  ggml_backend_tensor_get(g.output, out.data(), 0, out.size() * sizeof(float));
  session.decode_us += elapsed_since(start);
  return ZELCOR_OK;
}

}  // namespace zelcor::moonshine_streaming
