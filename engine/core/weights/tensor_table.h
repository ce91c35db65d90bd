#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include <ggml.h>

// Tensors bound through a table of names, accepted types and shapes.
namespace zelcor {

enum class TensorTypes : uint8_t {
  F32,     // F32 only
  Conv,    // F32 or F16
  Matrix,  // F32, F16, BF16 and the quantised types Q4_0 to Q8_0, Q4_K, Q5_K, Q6_K
};

struct TensorEntry {
  std::string name;
  TensorTypes types = TensorTypes::F32;
  std::vector<int64_t> ne;  // fastest dimension first
  ggml_tensor** slot = nullptr;
};

// Binds one tensor of `ctx` (expect_tensor): false after a refusal logged with `caller`.
bool bind_tensor(ggml_context* ctx, const std::string& name, TensorTypes types, std::initializer_list<int64_t> ne,
                 ggml_tensor*& out, const char* caller);

// Binds a convolution weight of kernel size 1 (F32 or F16), [1, C_in, C_out] in the file, and gives it
// the shape of the matrix [C_in, C_out] that its bytes already are, so that products read it as a weight
// of their own. The tensor must not be allocated yet. False after a refusal logged with `caller`.
bool bind_unit_kernel_as_matrix(ggml_context* ctx, const std::string& name, int64_t c_in, int64_t c_out,
                                ggml_tensor*& out, const char* caller);

// Binds the entries in order: 0, or 4 at the first refusal.
int bind_tensor_table(ggml_context* ctx, std::span<const TensorEntry> entries, const char* caller);

}  // namespace zelcor
