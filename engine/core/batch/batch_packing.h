#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct ggml_tensor;

// Padding of several utterances into one batch, and the masks that mark their valid frames.
namespace zelcor {

// `out` becomes n x rows x T floats laid out [utterance][row][frame], zero padded on the right;
// utterance i's matrix holds rows x frames[i] values, row-major. Frames beyond T are left out.
void pack_batch_features(std::vector<float>& out, std::span<const std::vector<float>> features,
                         std::span<const int32_t> frames, int rows, int T);

// Fill an F32 tensor of n x T values (row i for utterance i): 0 at valid frames and -1e30 after
// (additive), or 1 and 0 (valid). A NULL tensor is ignored.
void set_additive_pad_mask(ggml_tensor* tensor, std::span<const int32_t> frames, int T, int n);
void set_valid_frame_mask(ggml_tensor* tensor, std::span<const int32_t> frames, int T, int n);

}  // namespace zelcor
