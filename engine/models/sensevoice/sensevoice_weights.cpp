#include "models/sensevoice/sensevoice_weights.h"

#include "core/api/log.h"
#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::sensevoice {
namespace {

constexpr const char* kArch = "sensevoice";

}  // namespace

int build_sensevoice_weights(ggml_context* ctx, const SenseVoiceHParams& hp, SenseVoiceWeights& w) {
  if (hp.vocab_size < 1) {
    log_printf(ZELCOR_LOG_ERROR,
               "sensevoice: build_sensevoice_weights called before tokenizer load (vocab_size=%d)",
               hp.vocab_size);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  const int64_t d_input = hp.encoder.d_input;
  w = SenseVoiceWeights{};
  if (!bind_tensor(ctx, "frontend.cmvn.shift", TensorTypes::F32, {d_input}, w.cmvn_shift, kArch) ||
      !bind_tensor(ctx, "frontend.cmvn.scale", TensorTypes::F32, {d_input}, w.cmvn_scale, kArch) ||
      !bind_tensor(ctx, "enc.embed.weight", TensorTypes::F32, {d_input, kQueryRows}, w.query_embed, kArch))
    return ZELCOR_ERR_GGUF_LOAD;
  if (int status = sanm::bind_sanm_stack(ctx, hp.encoder, kArch, w.encoder)) return status;
  const bool head = bind_tensor(ctx, "ctc.head.weight", TensorTypes::Matrix,
                                {hp.encoder.d_model, hp.vocab_size}, w.ctc_w, kArch) &&
                    bind_tensor(ctx, "ctc.head.bias", TensorTypes::F32, {hp.vocab_size}, w.ctc_b, kArch);
  return head ? ZELCOR_OK : ZELCOR_ERR_GGUF_LOAD;
}

}  // namespace zelcor::sensevoice
