#include "core/conformer/fastconformer_encoder.h"

#include <algorithm>
#include <cmath>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/tensor_dump.h"
#include "core/blocks/conformer_layer.h"
#include "core/blocks/graph_helpers.h"
#include "zelcor.h"

namespace zelcor {
namespace {

ggml_tensor* tap(ggml_tensor* t, const char* name) {
  set_tensor_name(t, name);
  return debug_mark_output(t);
}

ggml_tensor* new_input(ggml_context* ctx, int64_t ne0, int64_t ne1, int64_t ne2, int64_t ne3, const char* name) {
  ggml_tensor* t = ggml_new_tensor_4d(ctx, GGML_TYPE_F32, ne0, ne1, ne2, ne3);
  ggml_set_name(t, name);
  ggml_set_input(t);
  return t;
}

}  // namespace

void set_backend_layouts(FastConformerOptions& o, const char* backend_name) {
  const bool cpu = is_cpu_backend(backend_name);
  o.subsampling.channels_last = cpu;
  o.layer.channels_last = cpu;
}

bool unmasked_encoder_flash(const char* backend_name) { return !is_cpu_backend(backend_name); }

ConformerWeights fastconformer_layer_weights(ggml_context* ctx, const FastConformerBlock& b, int64_t d) {
  ConformerWeights w = b.layer;
  w.pw1_w = ggml_reshape_2d(ctx, b.layer.pw1_w, d, 2 * d);
  w.pw2_w = ggml_reshape_2d(ctx, b.layer.pw2_w, d, d);
  return w;
}

int32_t fastconformer_frames(int32_t n_mel_frames, bool causal) {
  int32_t t = n_mel_frames;
  for (int stage = 0; stage < 3; ++stage) t = causal ? t / 2 + 1 : (t - 1) / 2 + 1;
  return t;
}

ggml_tensor* build_fastconformer_layers(ggml_context* ctx, const FastConformerWeights& w, ggml_tensor* x,
                                       const FastConformerOptions& o, FastConformerGraph& g) {
  if (w.enc_blocks.empty()) return x;
  const int64_t batch = o.batch > 1 ? o.batch : 1;
  const bool padded = o.padded_batch && batch > 1;
  const int64_t d = o.layer.d_model;
  const int32_t frames = static_cast<int32_t>(x->ne[1]);
  ConformerOptions co = o.layer;
  const bool window = !o.chunked_mask && co.att_context_left >= 0 && co.att_context_right >= 0;
  // No frame of the clip is farther than frames - 1 away, so a window wider than the whole clip sees
  // exactly as much as one of frames - 1 on each side: the position rows never outgrow what the clip
  // needs, whatever contexts the file gives.
  if (window && int64_t{co.att_context_left} + co.att_context_right + 1 > 2 * int64_t{frames} - 1) {
    co.att_context_left = std::min(co.att_context_left, frames - 1);
    co.att_context_right = std::min(co.att_context_right, frames - 1);
  }
  const int left = co.att_context_left, right = co.att_context_right;
  g.pos_rows = window ? left + right + 1 : 2 * frames - 1;
  g.pos_first = window ? left : frames - 1;
  g.pos_emb = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, d, g.pos_rows);
  ggml_set_name(g.pos_emb, "pos_emb.in");
  ggml_set_input(g.pos_emb);
  if (o.chunked_mask) {
    g.chunked_mask = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, frames, frames);
    ggml_set_name(g.chunked_mask, "attn.chunked_mask.in");
    ggml_set_input(g.chunked_mask);
    co.att_mask_mode = 1;
    co.att_mask = g.chunked_mask;
  }
  if (padded) {
    g.attn_pad_mask = new_input(ctx, frames, 1, 1, batch, "attn.pad_mask.in");
    g.conv_pad_mask = new_input(ctx, frames, 1, batch, 1, "conv.pad_mask.batch.in");
    co.att_bias_mask = g.attn_pad_mask;
    co.conv_time_mask = g.conv_pad_mask;
  }
  if (o.conv_valid_mask && !padded) {
    g.conv_valid_mask = new_input(ctx, frames, 1, 1, 1, "conv.pad_mask.in");
    co.conv_time_mask = g.conv_valid_mask;
  }
  for (size_t i = 0; i < w.enc_blocks.size(); ++i) {
    x = conformer_layer(ctx, x, g.pos_emb, fastconformer_layer_weights(ctx, w.enc_blocks[i], d), co,
                        i == 0 ? o.first_layer_taps : nullptr);
    if (x == nullptr) return nullptr;
    g.layers.push_back(x);
  }
  return x;
}

FastConformerGraph build_fastconformer_encoder(ggml_context* ctx, const FastConformerWeights& w,
                                               int32_t n_mel_frames, const FastConformerOptions& o) {
  FastConformerGraph g;
  const char* name = o.name != nullptr ? o.name : "conformer";
  if (ctx == nullptr || n_mel_frames <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "%s encoder: invalid arg (ctx=%p, n_mel_frames=%d)", name, static_cast<void*>(ctx),
               n_mel_frames);
    return g;
  }
  const int64_t batch = o.batch > 1 ? o.batch : 1;
  ggml_tensor* mel = batch == 1 ? ggml_new_tensor_2d(ctx, GGML_TYPE_F32, n_mel_frames, o.num_mels)
                                : ggml_new_tensor_3d(ctx, GGML_TYPE_F32, n_mel_frames, o.num_mels, batch);
  ggml_set_name(mel, "mel.in");
  ggml_set_input(mel);

  const bool padded = o.padded_batch && batch > 1;
  SubsamplingMasks valid_masks{};
  ggml_tensor* x =
      conv_subsampling(ctx, w.pre_encode, mel, o.subsampling, "enc.pre_encode", name, padded ? &valid_masks : nullptr);
  if (x == nullptr) return g;
  if (batch == 1) x = ggml_reshape_2d(ctx, x, x->ne[0], x->ne[1]);
  const int64_t d = o.layer.d_model;
  const int32_t frames = static_cast<int32_t>(x->ne[1]);
  ggml_tensor* pre_encode = tap(ggml_cont(ctx, x), "enc.pre_encode.out");
  x = pre_encode;
  if (o.xscaling) x = set_tensor_name(ggml_scale(ctx, x, std::sqrt(static_cast<float>(d))), "enc.pre_encode.xscaled");

  if (o.before_layers) x = o.before_layers(ctx, x);
  if (x == nullptr) return FastConformerGraph{};
  x = build_fastconformer_layers(ctx, w, x, o, g);
  if (x == nullptr) return FastConformerGraph{};
  g.final = tap(ggml_cont(ctx, x), "enc.final");
  g.mel_in = mel;
  g.valid_masks = valid_masks;
  g.pre_encode = pre_encode;
  g.frames = frames;
  return g;
}

std::vector<float> rel_pos_table(int32_t rows, int32_t first, int32_t d) {
  std::vector<float> table(static_cast<size_t>(rows > 0 ? rows : 0) * static_cast<size_t>(d > 0 ? d : 0), 0.0f);
  const float log_base = std::log(10000.0f);
  for (int32_t k = 0; k < rows; ++k) {
    const float p = static_cast<float>(first - k);
    float* row = table.data() + static_cast<size_t>(k) * static_cast<size_t>(d);
    for (int32_t i = 0; i < d / 2; ++i) {
      const float wi = std::exp(-log_base * static_cast<float>(2 * i) / static_cast<float>(d));
      row[2 * i] = std::sin(p * wi);
      row[2 * i + 1] = std::cos(p * wi);
    }
  }
  return table;
}

}  // namespace zelcor
