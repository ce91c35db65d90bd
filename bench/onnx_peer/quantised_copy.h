#pragma once

#include <string>

#include <ggml.h>

namespace zelcor::bench {

// Whether the tensor of this name is one of the product matrices a quantised copy stores quantised.
using ProductMatrix = bool (*)(const char* name);

// The feed-forward and attention matrices of conformer blocks ("enc.blocks.<i>.ff1.linear1.weight",
// "enc.blocks.<i>.attn.linear_q.weight", ...): the GigaAM and Parakeet weights a file may hold in any
// matrix type.
bool conformer_product_matrix(const char* name);

// How the product matrices are stored in a quantised copy: as `type`, or as `fallback` (a type of the
// same bit width with smaller blocks) where a row does not split into `type`'s blocks; a matrix that
// fits neither stays F32. Every other tensor and every key is copied as it is.
struct Quantisation {
  ggml_type type = GGML_TYPE_Q8_0;
  ggml_type fallback = GGML_TYPE_Q8_0;
};

// Writes the quantised copy of the GGUF file `source` to `target` (through a temporary beside it).
// Returns an empty string on success, the reason otherwise.
std::string write_quantised_copy(const std::string& source, const std::string& target, const Quantisation& how,
                                 ProductMatrix is_product = conformer_product_matrix);

// How many of a file's product matrices are stored as the quantisation's type, as its fallback, and
// otherwise; all zero when the file cannot be read.
struct MatrixTypeCounts {
  int as_type = 0;
  int as_fallback = 0;
  int other = 0;
};
MatrixTypeCounts count_matrix_types(const std::string& path, const Quantisation& how,
                                    ProductMatrix is_product = conformer_product_matrix);

}  // namespace zelcor::bench
