#include "models/moonshine_streaming/moonshine_streaming_flush.h"

#include <algorithm>
#include <chrono>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/encdec/enc_dec_session.h"
#include "models/moonshine_streaming/moonshine_streaming_cross.h"
#include "models/moonshine_streaming/moonshine_streaming_encode.h"

namespace zelcor::moonshine_streaming {
namespace {

constexpr size_t kProjContextBytes = size_t{8} << 20;

int refuse(int status, const char* message) {
  log_printf(ZELCOR_LOG_ERROR, "%s", message);
  return status;
}

}  // namespace

int flush(MoonshineStreamingSession& session, const MoonshineStreamingModel& model, const FlushSlice& slice) {
  StreamState& st = session.stream;
  const MoonshineStreamingHParams& hp = model.hp;
  if (!(slice.c < slice.d && slice.a >= 0 && slice.a <= slice.c && slice.d <= slice.b))
    return ZELCOR_ERR_INVALID_ARGUMENT;
  // Frames past the position table have no adapter row: the stream ends here.
  if (slice.d > hp.max_position_embeddings) {
    log_printf(ZELCOR_LOG_ERROR,
               "moonshine_streaming stream: audio of %d encoder frames is longer than the %d positions the "
               "model covers (%lld ms)",
               slice.d, hp.max_position_embeddings, static_cast<long long>(max_audio_ms(hp)));
    return ZELCOR_ERR_INPUT_TOO_LONG;
  }
  const size_t width = static_cast<size_t>(hp.enc_d_model);
  // The embedder's output up to frame b: of the frames not embedded yet, run with up to M frames before
  // them so that the convolutions see their real inputs.
  const int32_t embedded = st.features_start + static_cast<int32_t>(st.features.size() / width);
  if (embedded < slice.b) {
    const int32_t from = std::max(embedded - st.geometry.margin, 0);
    const int64_t begin = st.geometry.frame_samples * from, end = slice.end;
    if (begin < st.start) {
      log_printf(
          ZELCOR_LOG_ERROR,
          "moonshine_streaming flush: slice underruns trimmed PCM (slice_start_abs=%lld, pcm_start=%lld)",
          static_cast<long long>(begin), static_cast<long long>(st.start));
      return ZELCOR_ERR_GGUF_LOAD;
    }
    const int64_t n_samples = end - begin;
    if (end > st.start + static_cast<int64_t>(st.samples.size()) || n_samples > INT32_MAX ||
        n_samples % hp.frame_len != 0)
      return ZELCOR_ERR_INVALID_ARGUMENT;
    std::vector<float> features;
    int32_t t_enc = 0;
    if (int status = encode_window(session, model, st.samples.data() + (begin - st.start),
                                   static_cast<int32_t>(n_samples), false, features, t_enc, EncoderPart::Embedder))
      return status;
    if (t_enc != slice.b - from) {
      log_printf(ZELCOR_LOG_ERROR, "moonshine_streaming flush: slice T_enc mismatch (got %d, expected %d)",
                 t_enc, slice.b - from);
      return ZELCOR_ERR_GGUF_LOAD;
    }
    st.features.insert(st.features.end(), features.begin() + static_cast<std::ptrdiff_t>((embedded - from) * width),
                       features.end());
  }
  if (slice.a < st.features_start) return ZELCOR_ERR_INVALID_ARGUMENT;

  // The blocks over frames a ... b - 1: frames c ... d - 1 have their whole context.
  std::vector<float> encoded;
  int32_t t_enc = 0;
  if (int status = encode_window(session, model, st.features.data() + (slice.a - st.features_start) * width,
                                 slice.b - slice.a, false, encoded, t_enc, EncoderPart::Blocks))
    return status;
  const size_t first = static_cast<size_t>(slice.c - slice.a) * width;
  const int32_t n_new = slice.d - slice.c;
  const std::vector<float> fresh(encoded.begin() + static_cast<std::ptrdiff_t>(first),
                                 encoded.begin() + static_cast<std::ptrdiff_t>(first + n_new * width));
  std::vector<float> adapted;
  if (int status = run_adapter(session, model, fresh, n_new, slice.c, false, adapted)) return status;
  if (adapted.size() != static_cast<size_t>(n_new) * static_cast<size_t>(hp.dec_d_model))
    return ZELCOR_ERR_GGUF_LOAD;
  if (int status = cross_kv_proj(session, model, adapted, n_new)) return status;
  st.frames_done = slice.d;
  // The next flush's context starts L frames before its first new frame.
  const int32_t keep = std::max(slice.d - st.geometry.left, st.features_start);
  st.features.erase(st.features.begin(),
                    st.features.begin() + static_cast<std::ptrdiff_t>((keep - st.features_start) * width));
  st.features_start = keep;
  return ZELCOR_OK;
}

int cross_kv_proj(MoonshineStreamingSession& session, const MoonshineStreamingModel& model,
                  const std::vector<float>& adapted, int32_t n_frames) {
  StreamState& st = session.stream;
  if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
  const int32_t layers = model.hp.dec_n_layers;
  if (n_frames <= 0 ||
      adapted.size() != static_cast<size_t>(n_frames) * static_cast<size_t>(model.hp.dec_d_model))
    return ZELCOR_ERR_INVALID_ARGUMENT;
  if (st.keys.size() != static_cast<size_t>(layers) || st.values.size() != static_cast<size_t>(layers)) {
    log_printf(
        ZELCOR_LOG_ERROR,
        "moonshine_streaming cross_kv_proj: per-layer buffer size mismatch (got K=%zu V=%zu, expected %d)",
        st.keys.size(), st.values.size(), layers);
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  const auto start = std::chrono::steady_clock::now();
  if (int status = ensure_scheduler(session, model, "moonshine_streaming")) return status;
  if (!new_compute_ctx(session, kProjContextBytes))
    return refuse(ZELCOR_ERR_OUT_OF_MEMORY,
                  "moonshine_streaming cross_kv_proj: compute context allocation failed — out of memory.");
  const CrossProjGraph g = build_cross_kv_proj_graph(session.scratch_ctx, *model.decoder, n_frames);
  if (g.graph == nullptr || g.keys.size() != st.keys.size()) return ZELCOR_ERR_GGUF_LOAD;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph))
    return refuse(ZELCOR_ERR_OUT_OF_MEMORY,
                  "moonshine_streaming cross_kv_proj: graph allocation failed — out of memory.");
  ggml_backend_tensor_set(g.input, adapted.data(), 0, ggml_nbytes(g.input));
  if (ggml_backend_sched_graph_compute(session.scratch_sched, g.graph) != GGML_STATUS_SUCCESS)
    return refuse(ZELCOR_ERR_BACKEND, "moonshine_streaming cross_kv_proj: compute failed");
  for (size_t l = 0; l < st.keys.size(); ++l) {
    for (auto [from, to] : {std::pair{g.keys[l], &st.keys[l]}, std::pair{g.values[l], &st.values[l]}}) {
      const size_t at = to->size();
      to->resize(at + static_cast<size_t>(ggml_nelements(from)));
      ggml_backend_tensor_get(from, to->data() + at, 0, ggml_nbytes(from));
    }
  }
  session.decode_us +=
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  return ZELCOR_OK;
}

}  // namespace zelcor::moonshine_streaming
