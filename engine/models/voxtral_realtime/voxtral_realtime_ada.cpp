#include "models/voxtral_realtime/voxtral_realtime_ada.h"

#include <cmath>

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "core/blocks/graph_helpers.h"
#include "core/encdec/enc_dec_session.h"
#include "models/voxtral_realtime/voxtral_realtime_graph_run.h"
#include "models/voxtral_realtime/voxtral_realtime_model.h"

namespace zelcor::voxtral_realtime {
namespace {

constexpr size_t kAdaComputeBytes = 16u << 20;

// Frees the compute context made for the scale when it goes out of scope.
struct ScratchContext {
  VoxtralRealtimeSession& session;
  ~ScratchContext() {
    if (session.scratch_ctx != nullptr) ggml_free(session.scratch_ctx);
    session.scratch_ctx = nullptr;
  }
};

std::vector<float> read_f32(const ggml_tensor* t) {
  std::vector<float> out(static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_get(t, out.data(), 0, ggml_nbytes(t));
  return out;
}

bool allocate_scale(AdaScale& ada, const VoxtralRealtimeModel& model) {
  ggml_init_params params{4 * ggml_tensor_overhead(), nullptr, true};
  ada.holder.ctx = ggml_init(params);
  if (ada.holder.ctx == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime: ada-scale context allocation failed — out of memory.");
    return false;
  }
  ada.scale = ggml_new_tensor_2d(ada.holder.ctx, GGML_TYPE_F32, model.hp.hidden_size, model.hp.dec_n_layers);
  ggml_set_name(ada.scale, "ada.scale_all");
  ada.holder.buffer = ggml_backend_alloc_ctx_tensors(ada.holder.ctx, model.backend);
  return ada.holder.buffer != nullptr;
}

}  // namespace

std::vector<float> delay_condition(int32_t delay, const std::vector<float>& inv_freq, int32_t hidden) {
  std::vector<float> c(static_cast<size_t>(hidden), 0.0f);
  const size_t half = inv_freq.size();
  for (size_t i = 0; i < half; ++i) {
    const double angle = static_cast<double>(delay) * static_cast<double>(inv_freq[i]);
    c[i] = static_cast<float>(std::cos(angle));
    c[half + i] = static_cast<float>(std::sin(angle));
  }
  return c;
}

int compute_ada_scale(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, int32_t delay) {
  AdaScale& ada = session.ada;
  if (ada.scale != nullptr && ada.delay == delay) return ZELCOR_OK;
  const VoxtralRealtimeHparams& hp = model.hp;
  const VoxtralRealtimeWeights& w = model.weights;
  const std::vector<float> c = delay_condition(delay, read_f32(w.time_inv_freq), hp.hidden_size);
  ada.release();
  if (!allocate_scale(ada, model)) {
    ada.release();
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  if (!new_compute_ctx(session, kAdaComputeBytes)) {
    ada.release();
    log_printf(ZELCOR_LOG_ERROR,
               "voxtral_realtime: ada-scale compute context allocation failed — out of memory.");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  const ScratchContext scratch{session};
  ggml_context* ctx = session.scratch_ctx;
  ggml_tensor* cond = graph_input(ctx, GGML_TYPE_F32, hp.hidden_size, 1, 1, 1, "ada.condition");
  ggml_tensor* rows = nullptr;
  for (const AdaLayer& layer : w.ada) {
    ggml_tensor* s =
        linear(ctx, ggml_gelu_erf(ctx, linear(ctx, cond, layer.linear_1, nullptr)), layer.linear_2, nullptr);
    s = ggml_reshape_2d(ctx, s, hp.hidden_size, 1);
    rows = rows == nullptr ? s : ggml_concat(ctx, rows, s, 1);
  }
  ggml_set_output(rows);
  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, rows);
  const GraphMessages messages{"voxtral_realtime: ada-scale graph allocation failed — out of memory.", "",
                               false};
  auto fill = [&] { ggml_backend_tensor_set(cond, c.data(), 0, ggml_nbytes(cond)); };
  if (int status = compute_graph(session, model, graph, fill, messages)) {
    ada.release();
    return status;
  }
  std::vector<float> scale = read_f32(rows);
  const size_t h = static_cast<size_t>(hp.hidden_size);
  for (size_t il = 0; il < w.decoder.layers.size(); ++il) {
    const std::vector<float> norm = read_f32(w.decoder.layers[il].ffn_norm);
    for (size_t i = 0; i < h; ++i) scale[il * h + i] = (1.0f + scale[il * h + i]) * norm[i];
  }
  ggml_backend_tensor_set(ada.scale, scale.data(), 0, ggml_nbytes(ada.scale));
  ada.delay = delay;
  return ZELCOR_OK;
}

}  // namespace zelcor::voxtral_realtime
