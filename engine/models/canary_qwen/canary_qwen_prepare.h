#pragma once

// The rewrites of a Canary-Qwen model's weights after their bytes are read, before any graph uses
// them, each in a context and buffer of its own that the model owns.
namespace zelcor::canary_qwen {

struct CanaryQwenModel;

// In order, the first failure ending the preparation with its status:
// 1. with encoder layers, every convolution module's batch norm folded into a scale and shift on
//    the CPU backend (7 when memory runs out);
// 2. with a primary backend of any kind, the F16 pointwise and depthwise kernels of the encoder
//    layers replaced by F32 twins on it (7);
// 3. on a CPU primary backend, the BF16 matrices (the subsampling output, the layers' linear
//    weights, the projector, the token embedding, the decoder's projections) replaced by F32
//    twins (7);
// 4. every decoder layer's gate and up packed into its gate_up, after the promotions
//    (pack_gate_up's status, with the packed context released).
int prepare_weights(CanaryQwenModel& model);

}  // namespace zelcor::canary_qwen
