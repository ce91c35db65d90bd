#pragma once

#include <cstdint>
#include <vector>

#include <ggml.h>

#include "testkit/cpu_modules.h"

namespace zelcor::testkit {

// One elementwise op over `x` as rows of `width` F32 values, computed by `threads` threads of one
// CPU module: the op's output, or nothing after a failed expectation.
std::vector<float> unary_on_backend(ggml_tensor* (*op)(ggml_context*, ggml_tensor*), const std::vector<float>& x,
                                    int64_t width, int threads, const CpuModule& module);

}  // namespace zelcor::testkit
