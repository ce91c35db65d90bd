#include "streaming_test_model.h"

#include <ggml-backend.h>
#include <ggml.h>

#include "core/encdec/enc_dec_session.h"
#include "models/moonshine_streaming/moonshine_streaming_encode.h"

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
  std::vector<float> out;
  const int status = encode_window(session(), model(), samples.data(), static_cast<int32_t>(samples.size()),
                                   false, out, t_enc);
  return status == ZELCOR_OK ? out : std::vector<float>{};
}

std::vector<float> StreamingModel::adapt(const std::vector<float>& encoded, int32_t first_position) {
  const int32_t frames = static_cast<int32_t>(encoded.size() / static_cast<size_t>(model().hp.enc_d_model));
  std::vector<float> out;
  const int status = run_adapter(session(), model(), encoded, frames, first_position, false, out);
  return status == ZELCOR_OK ? out : std::vector<float>{};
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

std::vector<float> read_cross_by_frame(const EncDecKvCache& cache, const ggml_tensor* t, int32_t heads) {
  const std::vector<float> stored = read_cache(t);
  const size_t d = static_cast<size_t>(cache.d), frames = static_cast<size_t>(cache.T_enc);
  const size_t hd = d / static_cast<size_t>(heads);
  std::vector<float> out(d * frames * static_cast<size_t>(cache.n_layers));
  for (size_t l = 0; l < static_cast<size_t>(cache.n_layers); ++l)
    for (size_t h = 0; h < static_cast<size_t>(heads); ++h)
      for (size_t f = 0; f < frames; ++f)
        for (size_t i = 0; i < hd; ++i)
          out[(l * frames + f) * d + h * hd + i] = stored[((l * static_cast<size_t>(heads) + h) * frames + f) * hd + i];
  return out;
}

}  // namespace zelcor::moonshine_streaming::test
