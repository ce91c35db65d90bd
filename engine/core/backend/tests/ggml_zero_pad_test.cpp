// The CPU backend's zero padding of F32 tensors against plain loops: pads on either side of every
// dimension, contiguous and row-strided sources, one and several threads.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "testkit/cpu_backend.h"

namespace {

struct PadCase {
  std::array<int64_t, 4> ne;  // source shape
  std::array<int, 8> pads;    // left and right pad of each dimension
  bool strided;               // the source a view of every other row of a larger tensor
  int threads;
};

std::string describe(const PadCase& c) {
  std::string s = "ne";
  for (int64_t n : c.ne) s += " " + std::to_string(n);
  s += " pads";
  for (int p : c.pads) s += " " + std::to_string(p);
  return s + (c.strided ? " strided" : "") + " threads=" + std::to_string(c.threads);
}

void check_pad(const PadCase& c) {
  SCOPED_TRACE(describe(c));
  const auto& ne = c.ne;
  const int64_t rows_full = c.strided ? 2 * ne[1] : ne[1];
  std::vector<float> src(static_cast<size_t>(ne[0] * rows_full * ne[2] * ne[3]));
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i % 1000) + 1.0f;

  ggml_backend_t backend = zelcor::testkit::cpu_backend_init(c.threads);
  ASSERT_NE(backend, nullptr);
  ggml_init_params params{ggml_tensor_overhead() * 8 + ggml_graph_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* full = ggml_new_tensor_4d(ctx, GGML_TYPE_F32, ne[0], rows_full, ne[2], ne[3]);
  ggml_tensor* x = c.strided ? ggml_view_4d(ctx, full, ne[0], ne[1], ne[2], ne[3], 2 * full->nb[1],
                                            full->nb[2], full->nb[3], 0)
                             : full;
  const auto& p = c.pads;
  ggml_tensor* padded = ggml_pad_ext(ctx, x, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, padded);
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
  ASSERT_NE(buffer, nullptr);
  // Stale values in the destination must be overwritten, zeros included.
  ggml_backend_buffer_clear(buffer, 0x7f);
  ggml_backend_tensor_set(full, src.data(), 0, ggml_nbytes(full));
  ASSERT_EQ(ggml_backend_graph_compute(backend, graph), GGML_STATUS_SUCCESS);
  std::vector<float> got(static_cast<size_t>(ggml_nelements(padded)));
  ggml_backend_tensor_get(padded, got.data(), 0, ggml_nbytes(padded));

  const int64_t out[4] = {ne[0] + p[0] + p[1], ne[1] + p[2] + p[3], ne[2] + p[4] + p[5], ne[3] + p[6] + p[7]};
  int64_t wrong = 0;
  size_t index = 0;
  for (int64_t i3 = 0; i3 < out[3]; ++i3)
    for (int64_t i2 = 0; i2 < out[2]; ++i2)
      for (int64_t i1 = 0; i1 < out[1]; ++i1)
        for (int64_t i0 = 0; i0 < out[0]; ++i0, ++index) {
          const int64_t s[4] = {i0 - p[0], i1 - p[2], i2 - p[4], i3 - p[6]};
          bool inside = true;
          for (int d = 0; d < 4; ++d) inside = inside && s[d] >= 0 && s[d] < ne[d];
          const int64_t row = c.strided ? 2 * s[1] : s[1];
          const float expected =
              inside ? src[static_cast<size_t>(((s[3] * ne[2] + s[2]) * rows_full + row) * ne[0] + s[0])]
                     : 0.0f;
          if (got[index] != expected && wrong++ < 5)
            ADD_FAILURE() << "at " << i0 << "," << i1 << "," << i2 << "," << i3 << ": " << got[index]
                          << " vs " << expected;
        }
  EXPECT_EQ(wrong, 0);

  ggml_backend_buffer_free(buffer);
  ggml_free(ctx);
  ggml_backend_free(backend);
}

TEST(GgmlZeroPadTest, MatchesPlainLoops) {
  const PadCase cases[] = {
      // appended frames, as attention keys are padded
      {{96, 250, 1, 1}, {0, 0, 0, 6, 0, 0, 0, 0}, false, 1},
      {{96, 250, 1, 1}, {0, 0, 0, 6, 0, 0, 0, 0}, false, 3},
      // both sides of every dimension
      {{7, 5, 3, 2}, {2, 3, 1, 2, 1, 1, 2, 1}, false, 1},
      {{7, 5, 3, 2}, {2, 3, 1, 2, 1, 1, 2, 1}, true, 4},
      {{1, 9, 2, 1}, {0, 5, 3, 0, 0, 2, 0, 0}, true, 2},
      {{33, 4, 1, 3}, {1, 0, 0, 0, 0, 0, 1, 1}, false, 2},
  };
  for (const PadCase& c : cases) check_pad(c);
}

}  // namespace
