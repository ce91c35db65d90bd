#include "models/sortformer/sortformer_reference_forward.h"

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/thread_rules.h"
#include "core/conformer/fastconformer_encoder.h"
#include "core/encdec/enc_dec_session.h"
#include "models/sortformer/sortformer_graph.h"

namespace zelcor::sortformer {
namespace {

constexpr const char* kCaller = "sortformer offline forward";
constexpr size_t kContextBytes = 16u << 20;
constexpr size_t kGraphNodes = 8192;

void dump_taps(const FastConformerGraph& enc, const SortformerHeadGraph& head) {
  if (!debug_dump_enabled()) return;
  dump_tensor("enc.fastconformer.out", enc.final, "encoder");
  dump_tensor("enc.encoder_proj.out", head.projected, "encoder");
  dump_tensor("enc.transformer.out", head.transformed, "encoder");
  dump_tensor("diar.preds_offline", head.probs, "encoder");
}

}  // namespace

int reference_forward(SortformerSession& session, const SortformerModel& model, const std::vector<float>& mel,
                      int32_t n_frames, std::vector<float>& probs) {
  const SortformerHParams& hp = model.net.hparams;
  if (n_frames <= 0 || mel.size() != static_cast<size_t>(hp.num_mels) * static_cast<size_t>(n_frames)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: %zu feature values do not hold %d frames of %d mels", kCaller, mel.size(),
               n_frames, hp.num_mels);
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  if (!new_compute_ctx(session, kContextBytes)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: ggml_init failed — out of memory.", kCaller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  ggml_context* ctx = session.scratch_ctx;
  const FastConformerGraph enc =
      build_fastconformer_encoder(ctx, model.net.encoder_weights, n_frames,
                                  sortformer_encoder_options(hp, model.backend_name.c_str(), session.encoder_flash));
  if (enc.mel_in == nullptr || enc.final == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  const SortformerHeadGraph head = sortformer_head(ctx, model.net.head, hp, enc.final);
  for (ggml_tensor* t : {head.projected, head.transformed}) debug_mark_output(t);
  ggml_set_output(head.probs);
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, kGraphNodes, false);
  if (graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: ggml_new_graph_custom failed", kCaller);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  ggml_build_forward_expand(graph, head.probs);

  if (int status = ensure_scheduler(session, model, kCaller)) return status;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, graph)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: graph allocation failed — out of memory.", kCaller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  ggml_backend_tensor_set(enc.mel_in, mel.data(), 0, ggml_nbytes(enc.mel_in));
  if (debug_dump_enabled()) {
    const int64_t shape[] = {hp.num_mels, n_frames};
    dump_host_f32("enc.mel.in", mel.data(), static_cast<int64_t>(mel.size()), shape, 2, "frontend");
  }
  if (enc.pos_emb != nullptr) {
    const std::vector<float> table = rel_pos_table(enc.pos_rows, enc.pos_first, hp.enc_d_model);
    ggml_backend_tensor_set(enc.pos_emb, table.data(), 0, ggml_nbytes(enc.pos_emb));
  }
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  if (ggml_backend_sched_graph_compute(session.scratch_sched, graph) != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "%s: graph_compute failed", kCaller);
    return ZELCOR_ERR_BACKEND;
  }
  dump_taps(enc, head);
  probs.resize(static_cast<size_t>(ggml_nelements(head.probs)));
  ggml_backend_tensor_get(head.probs, probs.data(), 0, probs.size() * sizeof(float));
  return ZELCOR_OK;
}

}  // namespace zelcor::sortformer
