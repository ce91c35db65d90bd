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

#include "testkit/cpu_modules.h"
#include "testkit/gguf_fixture.h"
#include "unary_on_backend.h"

namespace {

std::vector<float> sigmoid_on_backend(const std::vector<float>& x, int64_t width, int threads,
                                      const zelcor::testkit::CpuModule& module) {
  return zelcor::testkit::unary_on_backend(ggml_sigmoid, x, width, threads, module);
}

TEST(GgmlSigmoidTest, MatchesTheDoubleFormulaOnEveryLaneAndTail) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> specials = {0.0f,  -0.0f,  1e-8f,  -1e-8f,  15.0f,  -15.0f,  88.0f, -88.0f,
                                       89.0f, -89.0f, 104.0f, -104.0f, 200.0f, -200.0f, inf,   -inf};
  const zelcor::testkit::UnaryCase cases[] = {{1, 3, 1}, {7, 2, 1}, {16, 4, 2}, {37, 5, 3}, {768, 9, 4}};
  zelcor::testkit::unary_on_every_module(
      ggml_sigmoid, cases, 41, 12.0f, specials, 3, [](const std::vector<float>& x, const std::vector<float>& got) {
        int64_t bad = 0;
        for (size_t i = 0; i < x.size(); ++i) {
          const double want = 1.0 / (1.0 + std::exp(-static_cast<double>(x[i])));
          if (std::fabs(got[i] - want) > 1e-6 * want + 1e-37 && bad++ < 5)
            ADD_FAILURE() << "x = " << x[i] << ": " << got[i] << ", want " << want;
        }
        EXPECT_EQ(bad, 0);
      });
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
