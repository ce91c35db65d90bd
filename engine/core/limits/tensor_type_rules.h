#pragma once

#include <ggml.h>

// The tensor types each operation accepts on every backend this engine places weights on (the CPU
// backend is always among them): a file whose tensor has another type is refused at load.
namespace zelcor {

// Types ggml_get_rows looks rows up in and matrix products read as weights: F32, F16, BF16 and the
// Q4_0, Q4_1, Q5_0, Q5_1, Q8_0, Q4_K, Q5_K and Q6_K quantisations (the weight types of the loader).
bool row_lookup_type_supported(ggml_type type);

// A table whose rows are looked up (token embeddings, also used as a tied output head):
// 0, or 4 with "<caller>: <tensor name> is <type>, which rows cannot be looked up in".
int require_row_lookup_type(const char* caller, const ggml_tensor* table);

}  // namespace zelcor
