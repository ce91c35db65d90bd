#include "models/sortformer/sortformer_net.h"

#include "core/weights/batch_norm_fold.h"
#include "zelcor.h"

namespace zelcor::sortformer {
namespace {

constexpr const char* kCaller = "sortformer";

}  // namespace

int bind_sortformer_net(ggml_context* weights, SortformerNet& net) {
  if (int status = bind_fastconformer_weights(weights, net.encoder, net.encoder_weights, kCaller)) return status;
  return bind_sortformer_head_weights(weights, net.hparams, net.head, net.encoder.name_prefix);
}

int load_embedded_sortformer(const gguf_context* gguf, ggml_context* weights, const std::string& prefix,
                             SortformerNet& net) {
  if (gguf == nullptr || weights == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (int status = read_sortformer_hparams(gguf, net.hparams)) return status;
  net.encoder = sortformer_encoder_dims(net.hparams, prefix);
  return bind_sortformer_net(weights, net);
}

int fold_sortformer_batch_norms(SortformerNet& net, ggml_backend_t backend, ggml_context** ctx,
                                ggml_backend_buffer_t* buffer) {
  return fold_batch_norms(fastconformer_batch_norms(net.encoder_weights.enc_blocks), backend, kCaller, ctx, buffer);
}

}  // namespace zelcor::sortformer
