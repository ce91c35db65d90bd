// The CPU backend's sigmoid runs on vectors where the CPU has them, with a scalar tail. Every
// element must match 1 / (1 + exp(-x)) computed in double: lengths that leave partial vectors,
// rows shared by threads, and inputs where exp(-x) overflows or underflows, infinities and NaN. Each
// case runs on every CPU module of the build that this machine can run, so each vector width is checked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "testkit/cpu_modules.h"
#include "testkit/gguf_fixture.h"

namespace {

std::vector<float> sigmoid_on_backend(const std::vector<float>& x, int64_t width, int threads,
                                      const zelcor::testkit::CpuModule& module) {
  ggml_backend_t backend = zelcor::testkit::cpu_module_backend_init(module, threads);
  EXPECT_NE(backend, nullptr);
  if (backend == nullptr) return {};
  const int64_t rows = static_cast<int64_t>(x.size()) / width;
  ggml_init_params params{4 * ggml_tensor_overhead() + ggml_graph_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* tx = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, width, rows);
  ggml_tensor* out = ggml_sigmoid(ctx, tx);
  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, out);
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
  EXPECT_NE(buffer, nullptr);
  ggml_backend_tensor_set(tx, x.data(), 0, ggml_nbytes(tx));
  EXPECT_EQ(ggml_backend_graph_compute(backend, graph), GGML_STATUS_SUCCESS);
  std::vector<float> got(x.size());
  ggml_backend_tensor_get(out, got.data(), 0, ggml_nbytes(out));
  ggml_backend_buffer_free(buffer);
  ggml_free(ctx);
  ggml_backend_free(backend);
  return got;
}

TEST(GgmlSigmoidTest, MatchesTheDoubleFormulaOnEveryLaneAndTail) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> specials = {0.0f,  -0.0f,  1e-8f,  -1e-8f,  15.0f,  -15.0f,  88.0f, -88.0f,
                                       89.0f, -89.0f, 104.0f, -104.0f, 200.0f, -200.0f, inf,   -inf};
  struct Case {
    int64_t width;
    int64_t rows;
    int threads;
  };
  const Case cases[] = {{1, 3, 1}, {7, 2, 1}, {16, 4, 2}, {37, 5, 3}, {768, 9, 4}};
  ASSERT_FALSE(zelcor::testkit::runnable_cpu_modules().empty());
  for (const zelcor::testkit::CpuModule& module : zelcor::testkit::runnable_cpu_modules()) {
    SCOPED_TRACE(module.name);
    for (const Case& c : cases) {
      SCOPED_TRACE("width=" + std::to_string(c.width) + " rows=" + std::to_string(c.rows) +
                   " threads=" + std::to_string(c.threads));
      std::vector<float> x = zelcor::testkit::seeded_values(41, static_cast<size_t>(c.width * c.rows), 12.0f);
      for (size_t i = 0; i < x.size(); ++i) {
        if (i % 3 == 0) x[i] = specials[(i / 3) % specials.size()];
      }
      const std::vector<float> got = sigmoid_on_backend(x, c.width, c.threads, module);
      ASSERT_EQ(got.size(), x.size());
      int64_t bad = 0;
      for (size_t i = 0; i < x.size(); ++i) {
        const double want = 1.0 / (1.0 + std::exp(-static_cast<double>(x[i])));
        if (std::fabs(got[i] - want) > 1e-6 * want + 1e-37 && bad++ < 5)
          ADD_FAILURE() << "x = " << x[i] << ": " << got[i] << ", want " << want;
      }
      EXPECT_EQ(bad, 0);
    }
  }
}

TEST(GgmlSigmoidTest, NanStaysNan) {
  std::vector<float> x(40, 0.5f);
  x[3] = std::numeric_limits<float>::quiet_NaN();
  x[37] = std::numeric_limits<float>::quiet_NaN();
  ASSERT_FALSE(zelcor::testkit::runnable_cpu_modules().empty());
  for (const zelcor::testkit::CpuModule& module : zelcor::testkit::runnable_cpu_modules()) {
    SCOPED_TRACE(module.name);
    const std::vector<float> got = sigmoid_on_backend(x, 40, 1, module);
    ASSERT_EQ(got.size(), x.size());
    EXPECT_TRUE(std::isnan(got[3]));
    EXPECT_TRUE(std::isnan(got[37]));
    EXPECT_FLOAT_EQ(got[4], static_cast<float>(1.0 / (1.0 + std::exp(-0.5))));
  }
}

}  // namespace
