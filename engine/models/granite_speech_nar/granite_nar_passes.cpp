#include "models/granite_speech_nar/granite_nar_passes.h"
#include "core/limits/graph_budget.h"

#include <algorithm>
#include <chrono>
#include <numeric>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/thread_rules.h"
#include "core/conformer/granite_geometry.h"
#include "core/encdec/enc_dec_session.h"
#include "models/granite_speech_nar/granite_nar_decoder.h"
#include "models/granite_speech_nar/granite_nar_encoder.h"
#include "models/granite_speech_nar/granite_nar_model.h"
#include "models/granite_speech_nar/granite_nar_projector.h"

namespace zelcor::granite_nar {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCaller = "granite_nar run";
constexpr size_t kEncoderContextBytes = size_t{32} << 20;
constexpr size_t kProjectorContextBytes = size_t{16} << 20;
constexpr size_t kDecoderContextBytes = size_t{128} << 20;

// A compute context of tensor headers that lives for one pass.
class PassContext {
 public:
  explicit PassContext(size_t bytes) : ctx_(ggml_init({bytes, nullptr, true})) {}
  ~PassContext() {
    if (ctx_ != nullptr) ggml_free(ctx_);
  }
  PassContext(const PassContext&) = delete;
  PassContext& operator=(const PassContext&) = delete;
  ggml_context* get() const { return ctx_; }

 private:
  ggml_context* ctx_;
};

int64_t elapsed_us(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

template <typename T>
void upload(ggml_tensor* t, const std::vector<T>& values) {
  if (t != nullptr) ggml_backend_tensor_set(t, values.data(), 0, ggml_nbytes(t));
}

void upload_zeros(ggml_tensor* t) {
  if (t != nullptr) upload(t, std::vector<float>(static_cast<size_t>(ggml_nelements(t)), 0.0f));
}

std::vector<float> download(const ggml_tensor* t) {
  std::vector<float> v(static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_get(t, v.data(), 0, ggml_nbytes(t));
  return v;
}

// Allocates the graph on the session's scheduler: 0, 8 without a scheduler, 7 without memory.
int allocate(GraniteNarSession& session, const GraniteNarModel& model, ggml_cgraph* graph, const char* pass) {
  if (int status = ensure_scheduler(session, model, kCaller)) return status;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, graph)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: %s graph allocation failed — out of memory.", kCaller, pass);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  return ZELCOR_OK;
}

int compute(GraniteNarSession& session, ggml_cgraph* graph, const char* pass) {
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  const ggml_status status = ggml_backend_sched_graph_compute(session.scratch_sched, graph);
  if (status != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "%s: %s compute failed (%d)", kCaller, pass, static_cast<int>(status));
    return ZELCOR_ERR_BACKEND;
  }
  return ZELCOR_OK;
}

}  // namespace

int run_encoder(GraniteNarSession& session, const GraniteNarModel& model, std::vector<float>& importance) {
  const GraniteNarHparams& hp = model.hp;
  importance.clear();
  if (!new_compute_ctx(session, stack_context_bytes(kEncoderContextBytes, hp.n_layers))) {
    log_printf(ZELCOR_LOG_ERROR, "%s: compute context allocation failed — out of memory.", kCaller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  const int64_t T = session.n_frames;
  const GraniteNarEncoderGraph g = build_encoder_graph(session.scratch_ctx, model.weights, hp, T);
  if (g.graph == nullptr || g.cat_out == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (int status = allocate(session, model, g.graph, "encoder")) return status;
  upload(g.mel_in, session.features);
  upload(g.pos_rows, granite_conformer::block_pos_rows(hp.context_size, hp.max_pos_emb));
  upload(g.block_mask, granite_conformer::block_pad_mask(hp.context_size, T, {}));
  upload_zeros(g.zero_pad);
  const auto start = Clock::now();
  if (int status = compute(session, g.graph, "encoder")) return status;
  session.encode_us = elapsed_us(start);
  if (debug_dump_enabled()) {
    for (const auto& [name, tensor] : g.taps) dump_tensor(name.c_str(), tensor, "encoder");
    dump_tensor("enc.ctc_logits", g.ctc_logits, "encoder");
  }
  session.captures = download(g.cat_out);
  session.bpe_logits = download(g.ctc_bpe_logits);
  importance = download(g.mid_blank_probs);
  for (float& p : importance) p = 1.0f - p;
  return ZELCOR_OK;
}

int run_projector(GraniteNarSession& session, const GraniteNarModel& model) {
  const GraniteNarHparams& hp = model.hp;
  session.audio_embeddings.clear();
  session.n_audio = 0;
  PassContext ctx(stack_context_bytes(kProjectorContextBytes, hp.prj_n_layers));
  if (ctx.get() == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: projector compute context allocation failed — out of memory.", kCaller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  const GraniteNarProjectorGraph g = build_projector_graph(ctx.get(), model.weights, hp, session.n_frames);
  if (g.graph == nullptr || g.out == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (int status = allocate(session, model, g.graph, "projector")) return status;
  upload(g.enc_in, session.captures);
  upload_zeros(g.pad_zero);
  if (int status = compute(session, g.graph, "projector")) return status;
  if (debug_dump_enabled()) {
    dump_tensor("proj.qformer.out", g.qformer_out, "projector");
    dump_tensor("proj.out", g.out, "projector");
  }
  session.n_audio = std::min(g.n_tokens, session.n_frames / hp.downsample_rate);
  session.audio_embeddings = download(g.out);
  session.audio_embeddings.resize(static_cast<size_t>(session.n_audio) * hp.llm_dim);
  return ZELCOR_OK;
}

int run_decoder(GraniteNarSession& session, const GraniteNarModel& model, const std::vector<int32_t>& slots,
                std::vector<float>& logits) {
  const GraniteNarHparams& hp = model.hp;
  logits.clear();
  PassContext ctx(stack_context_bytes(kDecoderContextBytes, hp.dec_n_layers));
  if (ctx.get() == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: decoder compute context allocation failed — out of memory.", kCaller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  const auto n_text = static_cast<int32_t>(slots.size());
  const GraniteNarDecoderGraph g = build_decoder_graph(ctx.get(), model.weights, hp, session.n_audio, n_text);
  if (g.graph == nullptr || g.logits == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (int status = allocate(session, model, g.graph, "decoder")) return status;
  upload(g.audio_in, session.audio_embeddings);
  upload(g.text_ids, slots);
  std::vector<int32_t> positions(static_cast<size_t>(g.n_total));
  std::iota(positions.begin(), positions.end(), 0);
  upload(g.positions, positions);
  const auto start = Clock::now();
  if (int status = compute(session, g.graph, "decoder")) return status;
  session.decode_us = elapsed_us(start);
  if (debug_dump_enabled()) {
    dump_tensor("dec.flat_embeds", g.flat_embeds, "decoder");
    dump_tensor("dec.text_logits", g.logits, "decoder");
  }
  logits = download(g.logits);
  return ZELCOR_OK;
}

}  // namespace zelcor::granite_nar
