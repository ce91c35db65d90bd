// The CPU backend's erf GELU, 0.5 x (1 + erf(x / sqrt(2))), runs on vectors where the CPU has them,
// with a scalar tail. Every element must stay within a few ulp of the formula in double: values on
// both sides of each place where the vector erf changes its approximation, tiny and denormal
// inputs, large |x|, lengths that leave partial vectors and rows shared by threads. Infinities and
// NaN give what the scalar formula gives. Each case runs on every CPU module this machine can run.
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

std::vector<float> gelu_erf_on_backend(const std::vector<float>& x, int64_t width, int threads,
                                       const zelcor::testkit::CpuModule& module) {
  return zelcor::testkit::unary_on_backend(ggml_gelu_erf, x, width, threads, module);
}

double gelu_erf_double(float x) {
  const double v = static_cast<double>(x);
  return 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0)));
}

// Inputs around each edge of erf's pieces (|x / sqrt(2)| = 0.5, 1, 2, 4), near zero and far out.
std::vector<float> edge_values() {
  std::vector<float> v;
  for (double edge : {0.5, 1.0, 2.0, 4.0}) {
    const float x = static_cast<float>(edge * std::sqrt(2.0));
    float lo = x, hi = x;
    for (int i = 0; i < 6; ++i) {
      v.push_back(lo);
      v.push_back(hi);
      v.push_back(-lo);
      v.push_back(-hi);
      lo = std::nextafter(lo, 0.0f);
      hi = std::nextafter(hi, 100.0f);
    }
  }
  for (float x : {0.0f, -0.0f, 1e-38f, -1e-38f, 1e-41f, -1e-41f, 1e-20f, 3e-4f, -3e-4f, 6.5f, -6.5f, 10.0f, -10.0f,
                  30.0f, -30.0f, 1e30f, -1e30f})
    v.push_back(x);
  return v;
}

TEST(GgmlGeluErfTest, StaysWithinAFewUlpOfTheDoubleFormulaOnEveryLaneAndTail) {
  const zelcor::testkit::UnaryCase cases[] = {{1, 3, 1}, {7, 2, 1}, {16, 4, 2}, {37, 5, 3}, {1152, 9, 4}};
  zelcor::testkit::unary_on_every_module(
      ggml_gelu_erf, cases, 43, 7.0f, edge_values(), 2, [](const std::vector<float>& x, const std::vector<float>& got) {
        int64_t bad = 0;
        for (size_t i = 0; i < x.size(); ++i) {
          // Two ulp of x bound erf's error of about one ulp carried through 0.5 x (1 + erf).
          const double want = gelu_erf_double(x[i]);
          const double bound = 2.4e-7 * std::fabs(static_cast<double>(x[i])) + 1e-44;
          if (!(std::fabs(got[i] - want) <= bound) && bad++ < 5)
            ADD_FAILURE() << "x = " << x[i] << ": " << got[i] << ", want " << want;
        }
        EXPECT_EQ(bad, 0);
      });
}

TEST(GgmlGeluErfTest, InfinitiesAndNanGiveWhatTheScalarFormulaGives) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> x(40, 0.5f);
  x[2] = inf;
  x[3] = nan;
  x[5] = -inf;
  x[37] = nan;
  x[38] = inf;
  ASSERT_FALSE(zelcor::testkit::runnable_cpu_modules().empty());
  for (const zelcor::testkit::CpuModule& module : zelcor::testkit::runnable_cpu_modules()) {
    SCOPED_TRACE(module.name);
    const std::vector<float> got = gelu_erf_on_backend(x, 40, 1, module);
    ASSERT_EQ(got.size(), x.size());
    for (int i : {2, 3, 5, 37, 38}) {
      SCOPED_TRACE(i);
      const float want = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678f));
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got[i]));
      } else {
        EXPECT_EQ(got[i], want);
      }
    }
    EXPECT_NEAR(got[4], gelu_erf_double(0.5f), 1e-7);
  }
}

}  // namespace
