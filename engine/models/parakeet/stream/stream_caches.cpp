#include "models/parakeet/stream/stream_caches.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/guarded_free.h"
#include "core/batch/thread_rules.h"
#include "core/blocks/graph_helpers.h"
#include "core/limits/graph_budget.h"
#include "core/model/session.h"
#include "models/parakeet/parakeet_model.h"
#include "zelcor.h"

namespace zelcor::parakeet {
namespace {

// The memo graph: a product and a copy per layer, within the tested 512 nodes and 4 MiB for the
// usual depths.
constexpr size_t kMemoGraphBytes = 4u << 20;
constexpr size_t kMemoGraphNodes = 512;
constexpr size_t kMemoNodesPerLayer = 4;
constexpr size_t kMemoFixedNodes = 8;

ggml_context* headers_ctx(size_t tensors) {
  ggml_init_params p{tensors * ggml_tensor_overhead(), nullptr, true};
  return ggml_init(p);
}

ggml_tensor* named(ggml_context* ctx, int64_t ne0, int64_t ne1, const std::string& name) {
  ggml_tensor* t = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, ne0, ne1);
  ggml_set_name(t, name.c_str());
  return t;
}

}  // namespace

void StreamCaches::release() {
  if (ctx != nullptr) ggml_free(ctx);
  guarded_buffer_free(buffer);
  ctx = nullptr;
  buffer = nullptr;
  channel.clear();
  time.clear();
  keys.clear();
  values.clear();
}

StreamCaches::~StreamCaches() { release(); }

StreamCaches& StreamCaches::operator=(StreamCaches&& other) noexcept {
  if (this != &other) {
    release();
    swap(other);
  }
  return *this;
}

void StreamCaches::swap(StreamCaches& other) noexcept {
  std::swap(ctx, other.ctx);
  std::swap(buffer, other.buffer);
  channel.swap(other.channel);
  time.swap(other.time);
  keys.swap(other.keys);
  values.swap(other.values);
  std::swap(t_cache, other.t_cache);
  std::swap(k_t, other.k_t);
}

void PositionMemo::release() {
  if (ctx != nullptr) ggml_free(ctx);
  guarded_buffer_free(buffer);
  ctx = nullptr;
  buffer = nullptr;
  layers.clear();
  length = -1;
}

PositionMemo::~PositionMemo() { release(); }

PositionMemo& PositionMemo::operator=(PositionMemo&& other) noexcept {
  if (this != &other) {
    release();
    swap(other);
  }
  return *this;
}

void PositionMemo::swap(PositionMemo& other) noexcept {
  std::swap(ctx, other.ctx);
  std::swap(buffer, other.buffer);
  layers.swap(other.layers);
  std::swap(length, other.length);
}

int32_t stream_conv_cache_width(const ParakeetHParams& hp) {
  if (hp.conv_context_left < 0 || hp.conv_context_right < 0) return (hp.conv_kernel - 1) / 2;
  return hp.conv_context_left;
}

int stream_init_caches(StreamCaches& caches, const ParakeetModel& model) {
  const ParakeetHParams& hp = model.hp;
  const int32_t layers = hp.n_layers, d = hp.d_model, t_cache = hp.att_context_left;
  const int32_t k_t = stream_conv_cache_width(hp);
  if (layers <= 0 || d <= 0 || t_cache <= 0 || k_t <= 0) {
    log_printf(ZELCOR_LOG_ERROR,
               "parakeet stream init_caches: degenerate sizes (n_layer=%d, d_model=%d, T_cache=%d, k-1=%d)", layers, d,
               t_cache, k_t);
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  caches.release();
  caches.ctx = headers_ctx(4 * static_cast<size_t>(layers) + 8);
  if (caches.ctx == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "parakeet stream init_caches: ggml_init failed");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  for (int32_t i = 0; i < layers; ++i) {
    const std::string n = std::to_string(i);
    caches.channel.push_back(named(caches.ctx, d, t_cache, "stream.cache.last_channel." + n));
    caches.time.push_back(named(caches.ctx, k_t, d, "stream.cache.last_time." + n));
    caches.keys.push_back(named(caches.ctx, d, t_cache, "stream.cache.last_k." + n));
    caches.values.push_back(named(caches.ctx, d, t_cache, "stream.cache.last_v." + n));
  }
  caches.buffer = ggml_backend_alloc_ctx_tensors(caches.ctx, model.backend);
  if (caches.buffer == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "parakeet stream init_caches: backend buffer alloc failed");
    caches.release();
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  caches.t_cache = t_cache;
  caches.k_t = k_t;
  return ZELCOR_OK;
}

int fill_pos_proj_cache(zelcor_session& session, const ParakeetModel& model, PositionMemo& memo,
                        const std::vector<float>& table, int32_t length) {
  const int32_t d = model.hp.d_model;
  memo.release();
  if (table.size() < static_cast<size_t>(length) * static_cast<size_t>(d)) {
    log_printf(ZELCOR_LOG_ERROR, "parakeet stream: pos_proj cache fill without pos_buf (%zu < %d*%d)", table.size(),
               length, d);
    return ZELCOR_ERR_BACKEND;
  }
  const size_t layers = model.weights.enc_blocks.size();
  memo.ctx = headers_ctx(layers + 2);
  if (memo.ctx == nullptr) return ZELCOR_ERR_OUT_OF_MEMORY;
  for (size_t i = 0; i < layers; ++i) memo.layers.push_back(named(memo.ctx, d, length, "stream.pos_proj." + std::to_string(i)));
  memo.buffer = ggml_backend_alloc_ctx_tensors(memo.ctx, model.backend);
  if (memo.buffer == nullptr) {
    memo.release();
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }

  const size_t nodes = graph_nodes_at_least(kMemoGraphNodes, static_cast<int64_t>(layers), kMemoNodesPerLayer,
                                            kMemoFixedNodes);
  ggml_init_params p{std::max(kMemoGraphBytes, graph_context_bytes(nodes)), nullptr, true};
  ggml_context* ctx = ggml_init(p);
  if (ctx == nullptr) {
    memo.release();
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  ggml_tensor* positions = named(ctx, d, length, "pos_proj.pos_emb.in");
  ggml_set_input(positions);
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, nodes, false);
  for (size_t i = 0; i < layers; ++i) {
    ggml_tensor* projected = mul_mat_acc32(ctx, model.weights.enc_blocks[i].layer.pos_w, positions);
    ggml_build_forward_expand(graph, ggml_cpy(ctx, projected, memo.layers[i]));
  }
  int status = ZELCOR_OK;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, graph)) {
    status = ZELCOR_ERR_OUT_OF_MEMORY;
  } else {
    ggml_backend_tensor_set(positions, table.data(), 0, ggml_nbytes(positions));
    set_backend_n_threads(session.scratch_sched, session.n_threads);
    if (ggml_backend_sched_graph_compute(session.scratch_sched, graph) != GGML_STATUS_SUCCESS) status = ZELCOR_ERR_BACKEND;
  }
  ggml_backend_sched_reset(session.scratch_sched);
  ggml_free(ctx);
  if (status != ZELCOR_OK) {
    memo.release();
    return status;
  }
  memo.length = length;
  return ZELCOR_OK;
}

}  // namespace zelcor::parakeet
