#pragma once

// What the tests of the interleaved quantised products share: running one product of a stored
// quantised matrix, held through the panel-weights path on one CPU module, by F32 activations, and
// comparing its output with a double-precision reference.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <ggml.h>

#include "testkit/cpu_modules.h"

namespace zelcor::backend_test {

struct ProductShape {
  int64_t depth;
  int64_t rows;     // of the weight: output rows
  int64_t columns;  // activation rows
  int64_t batch;    // slices of activations against the one weight
  int threads;
};

std::string describe(const ProductShape& s);

// The product [rows, columns, batch] of the `type` matrix whose bytes are `stored` by the activations
// `x` ([depth, columns, batch]) on `module`; the weight must be taken into the module's interleaved
// layout. The output starts as NaN, so a row that a kernel does not start from zero shows. Check
// HasFatalFailure() after it.
void compute_interleaved_product(const testkit::CpuModule& module, ggml_type type, const std::vector<uint8_t>& stored,
                                 const std::vector<float>& x, const ProductShape& s, std::vector<float>& out);

// A reference output: the double-precision sum and the sum of the magnitudes of its terms.
struct ReferenceSum {
  double sum;
  double magnitude;
};

// Expects every output within `relative_bound` times its reference's magnitude of the reference sum,
// listing the first five that are not.
void expect_matches_reference(const std::vector<float>& out, const ProductShape& s,
                              const std::function<ReferenceSum(int64_t row, int64_t column)>& reference,
                              double relative_bound);

}  // namespace zelcor::backend_test
