#pragma once

#include <cstddef>

namespace zelcor {

// C (m x n) = A (m x k) * B^T, with B stored as n x k; all row-major, single precision.
void multiply_by_transposed(const float* a, const float* b, float* c, size_t m, size_t n, size_t k);

}  // namespace zelcor
