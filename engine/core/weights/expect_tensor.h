#pragma once

#include <cstddef>
#include <cstdint>

#include <ggml.h>

namespace zelcor {

// The tensor `name` of `ctx` when its type is one of `types` and its shape matches
// `expected_ne` (1 to 4 dimensions, fastest first; the dimensions beyond them must be 1).
// Every refusal is logged at error level with `caller` as prefix and gives NULL.
ggml_tensor* expect_tensor(ggml_context* ctx, const char* name, const ggml_type* types, size_t n_types,
                           const int64_t* expected_ne, size_t n_expected, const char* caller);

}  // namespace zelcor
