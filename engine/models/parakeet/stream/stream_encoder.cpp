#include "models/parakeet/stream/stream_encoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/blocks/conformer_layer.h"
#include "core/blocks/graph_helpers.h"
#include "core/conformer/fastconformer_encoder.h"
#include "zelcor.h"

namespace zelcor::parakeet {
namespace {

constexpr const char* kCaller = "parakeet streaming encoder";

ggml_tensor* new_tensor(ggml_context* ctx, int64_t ne0, int64_t ne1, const std::string& name, bool input) {
  ggml_tensor* t = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, ne0, ne1);
  ggml_set_name(t, name.c_str());
  if (input) ggml_set_input(t);
  else ggml_set_output(t);
  return t;
}

bool refused(const ParakeetHParams& hp, const StreamCaches& caches, ggml_context* ctx, const StreamChunkRequest& r) {
  if (ctx == nullptr || r.mel_frames <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "%s: invalid arg (ctx=%p, n_mel_chunk_frames=%d)", kCaller, static_cast<void*>(ctx),
               r.mel_frames);
    return true;
  }
  if (hp.subsampling_factor != 8) {
    log_printf(ZELCOR_LOG_ERROR, "%s: unsupported subsampling_factor=%d (only 8 implemented)", kCaller,
               hp.subsampling_factor);
    return true;
  }
  if (hp.att_context_style != AttContextStyle::ChunkedLimited) {
    log_printf(ZELCOR_LOG_ERROR, "%s: requires att_context_style=ChunkedLimited", kCaller);
    return true;
  }
  const size_t layers = static_cast<size_t>(hp.n_layers);
  if (caches.channel.size() != layers || caches.time.size() != layers) {
    log_printf(ZELCOR_LOG_ERROR, "%s: cache_io.in vectors must be sized to n_layers=%d (got channel=%zu, time=%zu)",
               kCaller, hp.n_layers, caches.channel.size(), caches.time.size());
    return true;
  }
  return false;
}

}  // namespace

std::vector<float> stream_chunked_mask(int32_t frames, int32_t cache_len, int32_t t_cache, int32_t fill,
                                       int32_t left, int32_t right) {
  const int32_t keys = cache_len + frames;
  std::vector<float> mask(static_cast<size_t>(keys) * static_cast<size_t>(frames),
                          -std::numeric_limits<float>::infinity());
  if (right < 0) return mask;
  const int32_t w = right + 1, chunks_left = left / w;
  for (int32_t q = 0; q < frames; ++q) {
    const int32_t chunk = (cache_len + q) / w;
    const int32_t from = std::max({std::max(chunk - chunks_left, 0) * w, t_cache - fill, 0});
    const int32_t to = std::min((chunk + 1) * w, keys);
    for (int32_t u = from; u < to; ++u) mask[static_cast<size_t>(q) * static_cast<size_t>(keys) + static_cast<size_t>(u)] = 0.0f;
  }
  return mask;
}

StreamEncoderGraph build_stream_encoder_graph(ggml_context* ctx, const ParakeetWeights& w, const ParakeetHParams& hp,
                                              const StreamCaches& caches, const PositionMemo& memo,
                                              const StreamChunkRequest& r) {
  StreamEncoderGraph g;
  if (refused(hp, caches, ctx, r)) return g;
  EncoderRequest er;
  er.kv_type = r.kv_type;
  er.backend_name = r.backend_name;
  const FastConformerOptions fo = parakeet_encoder_options(hp, er);
  const int64_t D = hp.d_model;

  g.mel_in = new_tensor(ctx, r.mel_frames, hp.num_mels, "stream.mel.in", true);
  ggml_tensor* x = conv_subsampling(ctx, w.pre_encode, g.mel_in, fo.subsampling, "stream.enc.pre_encode",
                                    "parakeet stream", nullptr);
  if (x == nullptr) return StreamEncoderGraph{};
  x = ggml_reshape_2d(ctx, x, x->ne[0], x->ne[1]);
  if (hp.xscaling) x = ggml_scale(ctx, x, std::sqrt(static_cast<float>(D)));
  const int64_t pre_frames = x->ne[1];
  if (r.drop > 0) {
    if (r.drop >= pre_frames) {
      log_printf(ZELCOR_LOG_ERROR, "%s: drop_extra=%d >= T_pre_enc=%lld", kCaller, r.drop,
                 static_cast<long long>(pre_frames));
      return StreamEncoderGraph{};
    }
    x = ggml_view_2d(ctx, x, D, pre_frames - r.drop, x->nb[1], static_cast<size_t>(r.drop) * x->nb[1]);
  }
  x = ggml_cont(ctx, x);
  if (!w.speaker_kernels.empty()) {
    if (r.supervised) g.masks = declare_speaker_masks(ctx, w.speaker_kernels, x->ne[1], "stream.");
    x = apply_speaker_kernels(ctx, w.speaker_kernels, x, g.masks);
  }

  const int32_t d = static_cast<int32_t>(x->ne[1]);
  const int32_t e = caches.t_cache;
  const size_t layers = w.enc_blocks.size();
  const bool kv = r.kv_caching && caches.keys.size() == layers && caches.values.size() == layers;
  g.frames = d;
  g.cache_len = e;
  g.pos_len = e + 2 * d - 1;
  const bool memoised = memo.length == g.pos_len && memo.layers.size() == layers;
  if (!memoised) g.pos_emb = new_tensor(ctx, D, g.pos_len, "stream.pos_emb.in", true);
  g.chunked_mask = new_tensor(ctx, e + d, d, "stream.attn.chunked_mask.in", true);
  g.graph = ggml_new_graph_custom(ctx, encoder_graph_nodes(hp), false);
  if (g.graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: ggml_new_graph_custom failed", kCaller);
    return StreamEncoderGraph{};
  }

  ConformerOptions co = fo.layer;
  co.att_mask_mode = 1;
  co.att_mask = g.chunked_mask;
  co.cache_graph = g.graph;
  for (size_t i = 0; i < layers; ++i) {
    const std::string n = std::to_string(i);
    ConformerOptions lo = co;
    lo.conv_cache = caches.time[i];
    lo.conv_cache_out = new_tensor(ctx, caches.k_t, D, "stream.cache_tm_out." + n, false);
    g.time_out.push_back(lo.conv_cache_out);
    if (kv) {
      lo.k_cache = caches.keys[i];
      lo.v_cache = caches.values[i];
      lo.k_cache_out = new_tensor(ctx, D, e, "stream.cache_k_out." + n, false);
      lo.v_cache_out = new_tensor(ctx, D, e, "stream.cache_v_out." + n, false);
      g.key_out.push_back(lo.k_cache_out);
      g.value_out.push_back(lo.v_cache_out);
    } else {
      lo.att_cache = caches.channel[i];
      lo.att_cache_out = new_tensor(ctx, D, e, "stream.cache_ch_out." + n, false);
      g.channel_out.push_back(lo.att_cache_out);
    }
    if (memoised) lo.pos_proj = memo.layers[i];
    x = conformer_layer(ctx, x, g.pos_emb, fastconformer_layer_weights(ctx, w.enc_blocks[i], D), lo, nullptr);
    if (x == nullptr) return StreamEncoderGraph{};
  }
  g.out = debug_mark_output(set_tensor_name(ggml_cont(ctx, x), "enc.final"));
  if (hp.num_prompts > 0) {
    ParakeetEncoderGraph pg;
    g.out = apply_prompt(ctx, w, hp, ggml_reshape_3d(ctx, g.out, D, d, 1), pg, kCaller);
    if (g.out == nullptr) return StreamEncoderGraph{};
    g.prompt_one_hot = pg.prompt_one_hot;
    g.out = ggml_reshape_2d(ctx, g.out, D, d);
  }
  ggml_set_output(g.out);
  ggml_build_forward_expand(g.graph, g.out);
  return g;
}

}  // namespace zelcor::parakeet
