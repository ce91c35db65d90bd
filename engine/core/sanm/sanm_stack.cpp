#include "core/sanm/sanm_stack.h"

#include <ggml.h>

#include <cstdio>

#include "core/api/log.h"
#include "core/blocks/graph_helpers.h"
#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::sanm {
namespace {

ggml_tensor* tap_layer(ggml_tensor* t, const char* stack, int index) {
  char name[64];
  std::snprintf(name, sizeof(name), "enc.%s.%d.out", stack, index);
  return debug_tap(t, name);
}

// Runs `layers` with both residuals, naming layer 0, the middle and the last one.
ggml_tensor* run_layers(ggml_context* ctx, ggml_tensor* x, const std::vector<SanmLayer>& layers,
                        const SanmOptions& o, const char* stack, ggml_tensor*& first, ggml_tensor*& mid,
                        ggml_tensor*& last) {
  const int count = static_cast<int>(layers.size());
  const int middle = count / 2;
  for (int i = 0; i < count; ++i) {
    x = transformer_block_prenorm(ctx, x, layers[static_cast<size_t>(i)], o);
    if (i == 0) {
      first = tap_layer(x, stack, i);
    } else if (i == middle) {
      mid = tap_layer(x, stack, i);
    } else if (i == count - 1) {
      last = tap_layer(x, stack, i);
    }
  }
  return x;
}

}  // namespace

int check_sanm_stack_dims(const SanmStackDims& d, const char* caller) {
  if (d.n_blocks < 2 || d.tp_blocks < 0 || d.d_model < 1 || d.d_input < 1 || d.n_heads < 1 || d.d_ff < 1 ||
      d.kernel_size < 1 || d.kernel_size % 2 == 0) {
    log_printf(
        ZELCOR_LOG_ERROR,
        "%s: encoder hparams invalid (n_blocks=%d tp_blocks=%d d_model=%d d_input=%d n_heads=%d d_ff=%d "
        "kernel=%d — kernel must be positive and odd)",
        caller, d.n_blocks, d.tp_blocks, d.d_model, d.d_input, d.n_heads, d.d_ff, d.kernel_size);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (d.d_model % d.n_heads != 0) {
    log_printf(ZELCOR_LOG_ERROR, "%s: encoder d_model (%d) not divisible by n_heads (%d)", caller, d.d_model,
               d.n_heads);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  return ZELCOR_OK;
}

bool bind_sanm_layer(ggml_context* ctx, const char* prefix, int64_t width, const SanmStackDims& dims,
                     SanmLayer& l, const char* caller) {
  using Types = TensorTypes;
  const int64_t d = dims.d_model;
  const int64_t ff = dims.d_ff;
  struct Entry {
    const char* suffix;
    Types types;
    std::initializer_list<int64_t> ne;
    ggml_tensor** slot;
  };
  const Entry entries[] = {
      {"norm_attn.weight", Types::F32, {width}, &l.norm1_w},
      {"norm_attn.bias", Types::F32, {width}, &l.norm1_b},
      {"attn.qkv.weight", Types::Matrix, {width, 3 * d}, &l.qkv_w},
      {"attn.qkv.bias", Types::F32, {3 * d}, &l.qkv_b},
      {"attn.out.weight", Types::Matrix, {d, d}, &l.att_out_w},
      {"attn.out.bias", Types::F32, {d}, &l.att_out_b},
      {"attn.fsmn.weight", Types::Conv, {dims.kernel_size, 1, d}, &l.fsmn_w},
      {"norm_ffn.weight", Types::F32, {d}, &l.norm2_w},
      {"norm_ffn.bias", Types::F32, {d}, &l.norm2_b},
      {"ffn.fc1.weight", Types::Matrix, {d, ff}, &l.ffn_w1},
      {"ffn.fc1.bias", Types::F32, {ff}, &l.ffn_b1},
      {"ffn.fc2.weight", Types::Matrix, {ff, d}, &l.ffn_w2},
      {"ffn.fc2.bias", Types::F32, {d}, &l.ffn_b2},
  };
  char name[128];
  for (const Entry& e : entries) {
    std::snprintf(name, sizeof(name), "%s.%s", prefix, e.suffix);
    if (!bind_tensor(ctx, name, e.types, e.ne, *e.slot, caller)) return false;
  }
  return true;
}

int bind_sanm_stack(ggml_context* ctx, const SanmStackDims& dims, const char* caller, SanmStackWeights& w) {
  const int64_t d = dims.d_model;
  w = SanmStackWeights{};
  if (!bind_sanm_layer(ctx, "enc.encoders0.0", dims.d_input, dims, w.first, caller))
    return ZELCOR_ERR_GGUF_LOAD;
  // Layers are bound one by one, so a count the file does not back fails at its first missing tensor.
  char prefix[64];
  for (int i = 0; i + 1 < dims.n_blocks; ++i) {
    std::snprintf(prefix, sizeof(prefix), "enc.encoders.%d", i);
    if (!bind_sanm_layer(ctx, prefix, d, dims, w.layers.emplace_back(), caller)) return ZELCOR_ERR_GGUF_LOAD;
  }
  if (!bind_tensor(ctx, "enc.after_norm.weight", TensorTypes::F32, {d}, w.after_norm_w, caller) ||
      !bind_tensor(ctx, "enc.after_norm.bias", TensorTypes::F32, {d}, w.after_norm_b, caller))
    return ZELCOR_ERR_GGUF_LOAD;
  for (int i = 0; i < dims.tp_blocks; ++i) {
    std::snprintf(prefix, sizeof(prefix), "enc.tp_encoders.%d", i);
    if (!bind_sanm_layer(ctx, prefix, d, dims, w.tp_layers.emplace_back(), caller))
      return ZELCOR_ERR_GGUF_LOAD;
  }
  if (!bind_tensor(ctx, "enc.tp_norm.weight", TensorTypes::F32, {d}, w.tp_norm_w, caller) ||
      !bind_tensor(ctx, "enc.tp_norm.bias", TensorTypes::F32, {d}, w.tp_norm_b, caller))
    return ZELCOR_ERR_GGUF_LOAD;
  return ZELCOR_OK;
}

std::vector<ggml_tensor*> sanm_product_weights(const SanmStackWeights& w) {
  std::vector<ggml_tensor*> out{w.first.qkv_w, w.first.att_out_w, w.first.ffn_w1, w.first.ffn_w2};
  for (const std::vector<SanmLayer>* layers : {&w.layers, &w.tp_layers}) {
    for (const SanmLayer& l : *layers) out.insert(out.end(), {l.qkv_w, l.att_out_w, l.ffn_w1, l.ffn_w2});
  }
  return out;
}

ggml_tensor* build_sanm_stack(ggml_context* ctx, ggml_tensor* x, const SanmStackWeights& w,
                              const SanmOptions& o, SanmStackTaps& taps) {
  taps = SanmStackTaps{};
  // The first layer changes the width, so its attention output replaces the input.
  x = transformer_block_prenorm_noskip(ctx, x, w.first, o);
  taps.first = debug_tap(x, "enc.encoders0.0.out");
  x = run_layers(ctx, x, w.layers, o, "encoders", taps.layer0, taps.mid, taps.last);
  x = norm_affine_eps12(ctx, x, w.after_norm_w, w.after_norm_b);
  taps.after_norm = debug_tap(x, "enc.after_norm.out");
  x = run_layers(ctx, x, w.tp_layers, o, "tp_encoders", taps.tp0, taps.tp_mid, taps.tp_last);
  x = norm_affine_eps12(ctx, x, w.tp_norm_w, w.tp_norm_b);
  taps.tp_norm = debug_tap(x, "enc.tp_norm.out");
  return x;
}

}  // namespace zelcor::sanm
