#pragma once

#include <vector>

struct ggml_tensor;

namespace zelcor {

// Sizes `out` to the tensor's element count and fills it: F32 as stored, other types through
// ggml's to_float. A missing tensor leaves it empty; a type without a conversion is logged
// ("<caller>: tensor \"%s\" type %s has no to_float") and leaves it empty. Reads through the
// tensor's backend buffer when it has one, else from its host data.
void tensor_to_host_f32(const ggml_tensor* tensor, std::vector<float>& out, const char* caller);

}  // namespace zelcor
