#include "streaming_test_model.h"

#include <ggml-backend.h>
#include <ggml.h>

#include "core/encdec/enc_dec_session.h"
#include "models/moonshine_streaming/moonshine_streaming_adapter.h"
#include "models/moonshine_streaming/moonshine_streaming_encoder.h"
#include "models/moonshine_streaming/moonshine_streaming_window_mask.h"

namespace zelcor::moonshine_streaming::test {

StreamingModel::StreamingModel(const fixture::MoonshineStreamingFixtureSpec& spec)
    : StreamingModel(fixture::make_moonshine_streaming_fixture(spec)) {}

StreamingModel::StreamingModel(const testkit::GgufFixture& file) : m_(file) {}

const MoonshineStreamingModel& StreamingModel::model() const {
  return *static_cast<const MoonshineStreamingModel*>(m_.model);
}

MoonshineStreamingSession& StreamingModel::session() {
  return *static_cast<MoonshineStreamingSession*>(m_.session);
}

ggml_context* StreamingModel::fresh_ctx(size_t bytes) {
  return new_compute_ctx(session(), bytes) ? session().scratch_ctx : nullptr;
}

bool StreamingModel::allocate(ggml_cgraph* graph) {
  if (ensure_scheduler(session(), model(), "test") != ZELCOR_OK) return false;
  ggml_backend_sched_reset(session().scratch_sched);
  return ggml_backend_sched_alloc_graph(session().scratch_sched, graph);
}

bool StreamingModel::compute(ggml_cgraph* graph) {
  return ggml_backend_sched_graph_compute(session().scratch_sched, graph) == GGML_STATUS_SUCCESS;
}

std::vector<float> StreamingModel::encode(const std::vector<float>& samples, int32_t& t_enc) {
  const MoonshineStreamingHParams& hp = model().hp;
  const EncoderGraph g = build_encoder_graph(fresh_ctx(), model().weights, hp,
                                             static_cast<int32_t>(samples.size()), session().encoder_flash);
  if (g.graph == nullptr || !allocate(g.graph)) return {};
  write_f32(g.audio, samples);
  std::vector<float> mask(static_cast<size_t>(g.T_enc) * static_cast<size_t>(g.T_enc));
  for (size_t l = 0; l < g.masks.size(); ++l) {
    fill_window_mask(g.T_enc, left_window(hp, static_cast<int32_t>(l)),
                     right_window(hp, static_cast<int32_t>(l)), mask.data());
    write_f32(g.masks[l], mask);
  }
  if (!compute(g.graph)) return {};
  t_enc = g.T_enc;
  return read_f32(g.output);
}

std::vector<float> StreamingModel::adapt(const std::vector<float>& encoded, int32_t first_position) {
  const int32_t frames = static_cast<int32_t>(encoded.size() / static_cast<size_t>(model().hp.enc_d_model));
  const AdapterGraph g = build_adapter_graph(fresh_ctx(), model().weights, model().hp, frames);
  if (g.graph == nullptr || !allocate(g.graph)) return {};
  write_f32(g.encoder_in, encoded);
  std::vector<int32_t> positions(static_cast<size_t>(frames));
  for (int32_t i = 0; i < frames; ++i) positions[static_cast<size_t>(i)] = first_position + i;
  ggml_backend_tensor_set(g.pos_ids, positions.data(), 0, ggml_nbytes(g.pos_ids));
  if (!compute(g.graph)) return {};
  return read_f32(g.output);
}

std::vector<float> read_f32(const ggml_tensor* t) {
  std::vector<float> out(static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_get(t, out.data(), 0, out.size() * sizeof(float));
  return out;
}

void write_f32(ggml_tensor* t, const std::vector<float>& values) {
  ggml_backend_tensor_set(t, values.data(), 0, values.size() * sizeof(float));
}

std::vector<float> read_cache(const ggml_tensor* t) {
  if (t->type == GGML_TYPE_F32) return read_f32(t);
  std::vector<ggml_fp16_t> half(static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_get(t, half.data(), 0, half.size() * sizeof(ggml_fp16_t));
  std::vector<float> out(half.size());
  for (size_t i = 0; i < half.size(); ++i) out[i] = ggml_fp16_to_fp32(half[i]);
  return out;
}

}  // namespace zelcor::moonshine_streaming::test
