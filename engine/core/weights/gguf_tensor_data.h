#pragma once

#include <cstddef>
#include <vector>

struct ggml_context;
struct gguf_context;

// Reading tensor data of a GGUF file whose metadata ggml's reader has parsed.
namespace zelcor {

// Fills every tensor of `tensors` (allocated on a backend) from the file's data section, in
// context order, through one reused host buffer. Each tensor's stored type and byte size must
// equal the context tensor's, and an F32 matrix held as panels must start on the boundary its CPU
// module needs (panel_data_alignment). 0, or 4 at the first failure (logged with `caller`).
int load_gguf_tensor_data(const char* path, const gguf_context* gguf, ggml_context* tensors, const char* caller);

// Outcomes of read_f32_tensor_checked.
enum F32TensorRead {
  kF32TensorRead = 0,
  kF32TensorAbsent = 1,
  kF32TensorWrongType = 2,
  kF32TensorWrongSize = 3,
  kF32TensorInputError = 4,
};

// Reads the F32 tensor `name` into host memory; `expected_elements` 0 accepts any count.
// `out` is emptied first and holds the values only on success.
int read_f32_tensor_checked(const gguf_context* gguf, const char* path, const char* name, size_t expected_elements,
                            const char* caller, std::vector<float>& out);

}  // namespace zelcor
