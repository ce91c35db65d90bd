#include "models/moonshine_streaming/moonshine_streaming_commit.h"

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/encdec/enc_dec_session.h"
#include "models/moonshine_streaming/moonshine_streaming_cross.h"
#include "models/moonshine_streaming/moonshine_streaming_decode.h"

namespace zelcor::moonshine_streaming {
namespace {

constexpr const char* kCaller = "moonshine_streaming run";
constexpr size_t kCommitContextBytes = size_t{8} << 20;

int refuse(int status, const char* message) {
  log_printf(ZELCOR_LOG_ERROR, "%s", message);
  return status;
}

// The host keys and values of `frames` frames into the cross part of `cache`.
int commit_host_kv(MoonshineStreamingSession& session, const MoonshineStreamingModel& model,
                   EncDecKvCache& cache, int32_t frames) {
  const StreamState& st = session.stream;
  if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
  const size_t layers = static_cast<size_t>(model.hp.dec_n_layers);
  if (st.keys.size() != layers || st.values.size() != layers) return ZELCOR_ERR_INVALID_ARGUMENT;
  const size_t expected = static_cast<size_t>(frames) * static_cast<size_t>(model.hp.dec_d_model);
  for (size_t l = 0; l < layers; ++l) {
    if (st.keys[l].size() != expected || st.values[l].size() != expected) {
      log_printf(ZELCOR_LOG_ERROR,
                 "moonshine_streaming cross_kv_commit: layer %d size mismatch (K=%zu V=%zu, expected %zu)",
                 static_cast<int>(l), st.keys[l].size(), st.values[l].size(), expected);
      return ZELCOR_ERR_INVALID_ARGUMENT;
    }
  }
  if (!new_compute_ctx(session, kCommitContextBytes))
    return refuse(ZELCOR_ERR_OUT_OF_MEMORY,
                  "moonshine_streaming cross_kv_commit: compute context allocation failed — out of memory.");
  const CrossCommitGraph g = build_cross_kv_commit_graph(session.scratch_ctx, *model.decoder, cache, frames);
  if (g.graph == nullptr || g.keys.size() != layers) return ZELCOR_ERR_GGUF_LOAD;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph))
    return refuse(ZELCOR_ERR_OUT_OF_MEMORY,
                  "moonshine_streaming cross_kv_commit: graph allocation failed — out of memory.");
  for (size_t l = 0; l < layers; ++l) {
    ggml_backend_tensor_set(g.keys[l], st.keys[l].data(), 0, ggml_nbytes(g.keys[l]));
    ggml_backend_tensor_set(g.values[l], st.values[l].data(), 0, ggml_nbytes(g.values[l]));
  }
  if (ggml_backend_sched_graph_compute(session.scratch_sched, g.graph) != GGML_STATUS_SUCCESS)
    return refuse(ZELCOR_ERR_BACKEND, "moonshine_streaming cross_kv_commit: compute failed");
  return ZELCOR_OK;
}

}  // namespace

int cross_kv_commit(MoonshineStreamingSession& session, const MoonshineStreamingModel& model, bool dump,
                    bool quiet) {
  StreamState& st = session.stream;
  const int32_t frames = st.frames_done;
  if (frames < 1) return ZELCOR_ERR_INVALID_ARGUMENT;
  session.clear_result();
  EncDecDecodeSetup setup =
      decode_setup(session, model, kCaller, decode_budget(model.hp, frames), dump, quiet);
  setup.fill_cross = [&](EncDecKvCache& cache) { return commit_host_kv(session, model, cache, frames); };
  // The stream decodes over more frames each time: room for twice as many keeps the cache for a while.
  setup.cross_reserve = 2 * frames;
  const int status = greedy_decode(setup, model, {}, frames);
  if (status != ZELCOR_OK && status != ZELCOR_ERR_OUTPUT_TRUNCATED && status != ZELCOR_ERR_REPETITION)
    return status;
  st.last_repetition = status == ZELCOR_ERR_REPETITION;
  st.last_truncated = status != ZELCOR_OK;
  st.frames_at_last_decode = frames;
  return ZELCOR_OK;
}

}  // namespace zelcor::moonshine_streaming
