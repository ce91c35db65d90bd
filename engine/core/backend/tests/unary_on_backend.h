#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <ggml.h>

#include "testkit/cpu_modules.h"

namespace zelcor::testkit {

// One elementwise op over `x` as rows of `width` F32 values, computed by `threads` threads of one
// CPU module: the op's output, or nothing after a failed expectation.
std::vector<float> unary_on_backend(ggml_tensor* (*op)(ggml_context*, ggml_tensor*), const std::vector<float>& x,
                                    int64_t width, int threads, const CpuModule& module);

struct UnaryCase {
  int64_t width;
  int64_t rows;
  int threads;
};

// Each case's seeded values, every `stride`-th one taken in turn from `specials`, through `op` on
// every CPU module this machine runs; `check` gets the inputs and outputs of each run.
void unary_on_every_module(ggml_tensor* (*op)(ggml_context*, ggml_tensor*), std::span<const UnaryCase> cases,
                           uint64_t seed, float scale, const std::vector<float>& specials, size_t stride,
                           const std::function<void(const std::vector<float>& x, const std::vector<float>& got)>& check);

}  // namespace zelcor::testkit
