#pragma once

#include <string>

#include <ggml.h>

namespace zelcor::bench {

// How a family's product matrices (the weights its files may hold in any matrix type) are stored in a
// quantised copy: as `type`, or as `fallback` (a type of the same bit width with smaller blocks) where
// a row does not split into `type`'s blocks; a matrix that fits neither stays F32. Every other tensor
// and every key is copied as it is.
struct Quantisation {
  ggml_type type = GGML_TYPE_Q8_0;
  ggml_type fallback = GGML_TYPE_Q8_0;
};

// Whether the tensor of that name is one of a family's product matrices.
using ProductMatrixRule = bool (*)(const char* name);

// The conformer families' (GigaAM, Parakeet): the feed-forward and attention matrices of the layers
// "enc.blocks.<i>.".
bool conformer_product_matrix(const char* name);

// The encoder-decoder families' (Moonshine): every weight of the blocks "enc.blocks.<i>." and
// "dec.blocks.<i>." but their norms' gains.
bool encoder_decoder_block_matrix(const char* name);

// Writes the quantised copy of the GGUF file `source` to `target` (through a temporary beside it).
// Returns an empty string on success, the reason otherwise.
std::string write_quantised_copy(const std::string& source, const std::string& target, const Quantisation& how,
                                 ProductMatrixRule is_product);

// How many of a file's product matrices are stored as the quantisation's type, as its fallback, and
// otherwise; all zero when the file cannot be read.
struct MatrixTypeCounts {
  int as_type = 0;
  int as_fallback = 0;
  int other = 0;
};
MatrixTypeCounts count_matrix_types(const std::string& path, const Quantisation& how, ProductMatrixRule is_product);

}  // namespace zelcor::bench
