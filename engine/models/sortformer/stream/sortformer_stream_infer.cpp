#include "models/sortformer/stream/sortformer_stream_infer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/thread_rules.h"
#include "core/conformer/fastconformer_encoder.h"
#include "core/encdec/enc_dec_session.h"
#include "core/limits/graph_budget.h"
#include "core/model/session.h"
#include "models/sortformer/sortformer_graph.h"
#include "models/sortformer/stream/sortformer_chunk_window.h"
#include "models/sortformer/stream/sortformer_stream_update.h"
#include "zelcor.h"

namespace zelcor::sortformer {
namespace {

// A chunk's context holds its two graphs over the encoder and transformer layers: the tested 8192 nodes
// each and 32 MiB, grown for deeper files.
constexpr size_t kChunkContextBytes = 32u << 20;
constexpr size_t kGraphNodes = 8192;

int64_t chunk_layers(const SortformerHParams& hp) { return int64_t{hp.enc_n_layers} + hp.tf_n_layers; }

size_t chunk_graph_nodes(const SortformerHParams& hp) {
  return stack_graph_nodes(kGraphNodes, chunk_layers(hp));
}

size_t chunk_context_bytes(const SortformerHParams& hp) {
  return std::max(kChunkContextBytes, 2 * graph_context_bytes(chunk_graph_nodes(hp)));
}

ggml_tensor* new_input(ggml_context* ctx, int64_t ne0, int64_t ne1, const char* name) {
  ggml_tensor* t = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, ne0, ne1);
  ggml_set_name(t, name);
  ggml_set_input(t);
  return t;
}

// Allocates and computes `graph` on the session's scheduler after `upload` set its inputs.
template <typename Upload>
int compute(zelcor_session& session, ggml_cgraph* graph, const char* failure, Upload upload) {
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, graph)) return ZELCOR_ERR_OUT_OF_MEMORY;
  upload();
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  if (ggml_backend_sched_graph_compute(session.scratch_sched, graph) != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "sortformer streaming: %s compute failed", failure);
    return ZELCOR_ERR_BACKEND;
  }
  return ZELCOR_OK;
}

class ChunkRunner {
 public:
  ChunkRunner(const StreamTarget& target, const SortformerNet& net, int32_t n_mels)
      : session_(*target.session),
        net_(net),
        options_(sortformer_encoder_options(net.hparams, target.backend_name, target.flash)),
        n_mels_(n_mels),
        d_(net.hparams.enc_d_model) {}

  // The window's mel frames -> `frames` (T rows of D).
  int pre_encode(const float* mel, int32_t n_frames, int32_t begin, int32_t end, std::vector<float>& frames) {
    ggml_context* ctx = session_.scratch_ctx;
    const int32_t n = end - begin;
    ggml_tensor* in = new_input(ctx, n, n_mels_, "chunk.mel.in");
    ggml_tensor* x = conv_subsampling(ctx, net_.encoder_weights.pre_encode, in, options_.subsampling,
                                      "chunk.pre_encode", "sortformer", nullptr);
    if (x == nullptr) return ZELCOR_ERR_GGUF_LOAD;
    x = ggml_cont(ctx, ggml_reshape_2d(ctx, x, x->ne[0], x->ne[1]));
    ggml_set_output(x);
    ggml_cgraph* graph = ggml_new_graph_custom(ctx, chunk_graph_nodes(net_.hparams), false);
    if (graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
    ggml_build_forward_expand(graph, x);

    window_.resize(static_cast<size_t>(n) * static_cast<size_t>(n_mels_));
    for (int32_t r = 0; r < n_mels_; ++r) {
      const float* row = mel + static_cast<size_t>(r) * static_cast<size_t>(n_frames) + begin;
      std::copy(row, row + n, window_.begin() + static_cast<size_t>(r) * static_cast<size_t>(n));
    }
    if (int status = compute(session_, graph, "pre_encode",
                             [&] { ggml_backend_tensor_set(in, window_.data(), 0, ggml_nbytes(in)); })) {
      return status;
    }
    frames.resize(static_cast<size_t>(ggml_nelements(x)));
    ggml_backend_tensor_get(x, frames.data(), 0, ggml_nbytes(x));
    return ZELCOR_OK;
  }

  // The predictions (rows of S) of the concatenated frames `rows` (E rows of D).
  int infer(const std::vector<float>& rows, int32_t n_rows, std::vector<float>& predictions) {
    ggml_context* ctx = session_.scratch_ctx;
    ggml_tensor* in = new_input(ctx, d_, n_rows, "stream.concat.in");
    ggml_tensor* x = ggml_scale(ctx, in, std::sqrt(static_cast<float>(d_)));
    FastConformerGraph layers;
    x = build_fastconformer_layers(ctx, net_.encoder_weights, x, options_, layers);
    if (x == nullptr) return ZELCOR_ERR_GGUF_LOAD;
    const SortformerHeadGraph head = sortformer_head(ctx, net_.head, net_.hparams, ggml_cont(ctx, x));
    ggml_set_output(head.probs);
    ggml_cgraph* graph = ggml_new_graph_custom(ctx, chunk_graph_nodes(net_.hparams), false);
    if (graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
    ggml_build_forward_expand(graph, head.probs);

    const std::vector<float> table = layers.pos_emb != nullptr
                                         ? rel_pos_table(layers.pos_rows, layers.pos_first, d_)
                                         : std::vector<float>{};
    const auto upload = [&] {
      ggml_backend_tensor_set(in, rows.data(), 0, ggml_nbytes(in));
      if (layers.pos_emb != nullptr)
        ggml_backend_tensor_set(layers.pos_emb, table.data(), 0, ggml_nbytes(layers.pos_emb));
    };
    if (int status = compute(session_, graph, "infer", upload)) return status;
    predictions.resize(static_cast<size_t>(ggml_nelements(head.probs)));
    ggml_backend_tensor_get(head.probs, predictions.data(), 0, ggml_nbytes(head.probs));
    return ZELCOR_OK;
  }

 private:
  zelcor_session& session_;
  const SortformerNet& net_;
  FastConformerOptions options_;
  int32_t n_mels_;
  int32_t d_;
  std::vector<float> window_;
};

}  // namespace

int sortformer_stream_infer(const StreamTarget& target, const SortformerNet& net,
                            const SortformerStreamConfig& config, const float* mel, int32_t n_mels,
                            int32_t n_frames, SortformerStreamState& state) {
  const SortformerHParams& hp = net.hparams;
  const int32_t sub = hp.subsampling_factor;
  if (target.session == nullptr || target.session->scratch_sched == nullptr ||
      (mel == nullptr && n_frames > 0) || sub < 1 || config.chunk_len < 1 || n_mels != hp.num_mels ||
      n_frames < 0) {
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  zelcor_session& session = *target.session;
  const size_t D = static_cast<size_t>(hp.enc_d_model);
  state.reset(hp.enc_d_model);
  if (config.first_chunk_frames >= 1 && (config.lc != 0 || config.rc != 0))
    return ZELCOR_ERR_INVALID_ARGUMENT;

  ChunkRunner runner(target, net, n_mels);
  std::vector<float> frames;
  std::vector<float> rows;
  std::vector<float> predictions;
  for (int32_t start = 0, k = 0; start < n_frames; ++k) {
    if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
    const ChunkWindow w = sortformer_chunk_window(config, sub, n_frames, start, k);
    start = w.next;
    if (!new_compute_ctx(session, chunk_context_bytes(hp))) return ZELCOR_ERR_OUT_OF_MEMORY;
    debug_dump_push_scope("stream.chunk");
    int status = runner.pre_encode(mel, n_frames, w.begin, w.end, frames);
    int32_t t = static_cast<int32_t>(frames.size() / D);
    if (status == ZELCOR_OK && w.drop >= 1) {
      const int32_t dropped = std::min(w.drop, t);
      frames.erase(frames.begin(), frames.begin() + static_cast<ptrdiff_t>(dropped * D));
      t -= dropped;
    }
    if (status == ZELCOR_OK && t > 0) {
      rows = state.cache.embeddings;
      rows.insert(rows.end(), state.fifo.embeddings.begin(), state.fifo.embeddings.end());
      rows.insert(rows.end(), frames.begin(), frames.end());
      status = runner.infer(rows, state.cache.length + state.fifo.length + t, predictions);
    }
    debug_dump_pop_scope();
    if (status != ZELCOR_OK) return status;
    if (t > 0) {
      sortformer_stream_update(state, config, hp.max_speakers, hp.enc_d_model, frames.data(), t,
                               predictions.data(), w.lc, w.rc);
    }
  }
  return ZELCOR_OK;
}

}  // namespace zelcor::sortformer
