#include "models/canary_qwen/canary_qwen_prepare.h"

#include <vector>

#include "core/backend/placement.h"
#include "core/weights/batch_norm_fold.h"
#include "core/weights/conv_pw_promotion.h"
#include "models/canary_qwen/canary_qwen_model.h"
#include "zelcor.h"

namespace zelcor::canary_qwen {
namespace {

constexpr const char* kCaller = "canary_qwen";

int fold_batch_norm(CanaryQwenModel& model) {
  if (model.weights.enc_blocks.empty()) return ZELCOR_OK;
  ggml_backend_t cpu = model.backends.empty() ? model.backend : model.backends.back();
  return fold_batch_norms(fastconformer_batch_norms(model.weights.enc_blocks), cpu, kCaller, &model.bn_ctx,
                          &model.bn_buffer);
}

void add(std::vector<ConvPwPromotion>& entries, ggml_tensor*& slot) { entries.push_back({&slot, slot}); }

int promote(const CanaryQwenModel& model, const std::vector<ConvPwPromotion>& entries,
            const PromotionOptions& options, ggml_context** ctx, ggml_backend_buffer** buffer) {
  Placement view;  // the model's placement; the backends stay the model's
  view.primary = model.backend;
  view.primary_kind = model.primary_kind;
  return promote_conv_pw_f16_to_f32(view, entries, kCaller, ctx, buffer, options);
}

int promote_conv_f16(CanaryQwenModel& model) {
  std::vector<ConvPwPromotion> entries;
  for (FastConformerBlock& b : model.weights.enc_blocks) {
    add(entries, b.layer.pw1_w);
    add(entries, b.layer.dw_w);
    add(entries, b.layer.pw2_w);
  }
  PromotionOptions options;
  options.cpu_only = false;
  options.buffer_label = "conv F16->F32";
  options.skipped_label = "conv";
  options.promoted_label = "F16 conv weights to F32";
  return promote(model, entries, options, &model.f16_ctx, &model.f16_buffer);
}

int promote_linear_bf16(CanaryQwenModel& model) {
  CanaryQwenWeights& w = model.weights;
  std::vector<ConvPwPromotion> entries;
  add(entries, w.pre_encode.out_w);
  for (FastConformerBlock& b : w.enc_blocks) {
    ConformerWeights& l = b.layer;
    for (ggml_tensor** slot : {&l.ff1_w1, &l.ff1_w2, &l.q_w, &l.k_w, &l.v_w, &l.out_w, &l.pos_w, &l.ff2_w1, &l.ff2_w2})
      add(entries, *slot);
  }
  add(entries, w.proj_w);
  add(entries, w.decoder.token_embd);
  for (DecoderLayerWeights& l : w.decoder.layers) {
    for (ggml_tensor** slot : {&l.wq, &l.wk, &l.wv, &l.wo, &l.gate, &l.up, &l.down}) add(entries, *slot);
  }
  PromotionOptions options;
  options.source = GGML_TYPE_BF16;
  options.buffer_label = "BF16→F32 linear";
  options.skipped_label = "linear";
  options.promoted_label = "BF16 linear weights to F32 for CPU backend";
  return promote(model, entries, options, &model.bf16_ctx, &model.bf16_buffer);
}

}  // namespace

int prepare_weights(CanaryQwenModel& model) {
  if (int status = fold_batch_norm(model)) return status;
  if (int status = promote_conv_f16(model)) return status;
  if (int status = promote_linear_bf16(model)) return status;
  return pack_decoder_gate_up(model.backend, decoder_shape(model.hp), model.weights.decoder, model.packed, kCaller);
}

}  // namespace zelcor::canary_qwen
