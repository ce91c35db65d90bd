#include "models/canary/canary_encode.h"

#include <chrono>
#include <cstdio>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/thread_rules.h"
#include "core/conformer/fastconformer_encoder.h"
#include "core/encdec/enc_dec_session.h"
#include "core/encdec/encoder_output.h"
#include "models/canary/canary_encoder.h"
#include "models/canary/canary_model.h"

namespace zelcor::canary {
namespace {

// The K/V type of the encoder's flash attention for a session KV type: 1 F32, 2 F16, else automatic.
ggml_type encoder_kv_type(int32_t session_kv_type) {
  if (session_kv_type == 1) return GGML_TYPE_F32;
  if (session_kv_type == 2) return GGML_TYPE_F16;
  return GGML_TYPE_COUNT;
}

void dump_encoder(const CanaryEncoderGraph& g, const CanarySession& session, int32_t n_frames) {
  if (!debug_dump_enabled()) return;
  const int64_t mel_shape[] = {n_frames, kNumMels};
  dump_host_f32("enc.mel.in", session.mel.data(), static_cast<int64_t>(session.mel.size()), mel_shape, 2,
                "encoder.mel");
  if (g.pos_emb != nullptr) dump_tensor("enc.pos_emb", g.pos_emb, "encoder.pos_emb");
  dump_tensor("enc.pre_encode.out", g.pre_encode, "encoder.pre_encode");
  char stage[64];
  for (const auto& [index, block] : g.blocks) {
    std::snprintf(stage, sizeof(stage), "encoder.block%d.out", index);
    dump_tensor(ggml_get_name(block), block, stage);
  }
  dump_tensor("enc.native", g.native, "encoder.native_out");
  dump_tensor("enc.final", g.final, "encoder.final");
}

}  // namespace

int canary_encode_to_host(CanarySession& session, const CanaryModel& model, const std::vector<float>& mel,
                          int32_t n_frames, std::vector<float>& out, int32_t& t_enc, const char* caller,
                          int64_t* encode_us) {
  if (!new_compute_ctx(session, canary_encoder_context_bytes(model.hp))) {
    log_printf(ZELCOR_LOG_ERROR, "%s: compute context allocation failed — out of memory.", caller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  CanaryEncoderOptions options;
  options.backend_name = model.backend_name.c_str();
  options.flash = session.encoder_flash;
  options.flash_kv_type = encoder_kv_type(session.kv_cache_type);
  const CanaryEncoderGraph g =
      build_canary_encoder(session.scratch_ctx, model.weights, model.hp, n_frames, options);
  if (g.mel_in == nullptr || g.final == nullptr || g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (int status = ensure_scheduler(session, model, caller)) return status;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: encoder graph allocation failed — out of memory.", caller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  ggml_backend_tensor_set(g.mel_in, mel.data(), 0, ggml_nbytes(g.mel_in));
  if (g.pos_emb != nullptr) {
    session.pos_table = rel_pos_table(2 * g.frames - 1, g.frames - 1, model.hp.enc_d_model);
    ggml_backend_tensor_set(g.pos_emb, session.pos_table.data(), 0, ggml_nbytes(g.pos_emb));
  }
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  const auto start = std::chrono::steady_clock::now();
  const ggml_status status = ggml_backend_sched_graph_compute(session.scratch_sched, g.graph);
  if (status != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "%s: encoder compute failed (%d)", caller, static_cast<int>(status));
    return ZELCOR_ERR_BACKEND;
  }
  if (encode_us != nullptr)
    *encode_us +=
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count();
  dump_encoder(g, session, n_frames);
  return read_encoder_output(g.final, caller, out, t_enc);
}

}  // namespace zelcor::canary
