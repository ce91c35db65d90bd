#include "core/frontend/padded_signal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_signals.h"

namespace zelcor {
namespace {

// The padded signal built whole: pre-emphasis in double, then `front` and `back` values of
// zeros or of the mirror image without the edge samples.
std::vector<double> padded_reference(const std::vector<float>& x, double coefficient, size_t front,
                                     size_t back, bool reflect) {
  const size_t n = x.size();
  std::vector<double> y(n);
  for (size_t i = 0; i < n; ++i) y[i] = i == 0 ? x[0] : x[i] - coefficient * x[i - 1];
  std::vector<double> out(front + n + back, 0.0);
  for (size_t i = 0; i < n; ++i) out[front + i] = y[i];
  if (reflect) {
    for (size_t i = 1; i <= front; ++i) out[front - i] = y[i];
    for (size_t i = 1; i <= back; ++i) out[front + n - 1 + i] = y[n - 1 - i];
  }
  return out;
}

TEST(PaddedSignalTest, EveryStretchMatchesTheWholePaddedSignal) {
  struct Case {
    std::string name;
    float coefficient;
    size_t front;
    size_t back;
    bool reflect;
  };
  const std::vector<Case> cases = {
      {"reflect with pre-emphasis", 0.97f, 256, 256, true},
      {"reflect without pre-emphasis", 0.0f, 200, 200, true},
      {"zeros on both sides", 0.97f, 256, 256, false},
      {"zeros behind only", 0.97f, 0, 112, false},
  };
  const std::vector<float> x = test::sine_sweep(1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> expected =
        padded_reference(x, static_cast<double>(c.coefficient), c.front, c.back, c.reflect);
    const PaddedSignal<double> in_double(x.data(), x.size(), c.coefficient, c.front, c.reflect);
    const PaddedSignal<float> in_float(x.data(), x.size(), c.coefficient, c.front, c.reflect);
    // Stretches that start in the front padding, inside the samples and run into the back.
    for (const size_t first : {size_t{0}, c.front / 2, c.front + 7, expected.size() - 300}) {
      const size_t count = expected.size() - first;
      std::vector<double> got(count);
      std::vector<float> got_float(count);
      in_double.fill(first, count, got.data());
      in_float.fill(first, count, got_float.data());
      for (size_t p = 0; p < count; ++p) {
        ASSERT_EQ(got[p], expected[first + p]) << "value " << first + p;
        ASSERT_NEAR(got_float[p], expected[first + p], 1e-6) << "value " << first + p;
      }
    }
  }
}

}  // namespace
}  // namespace zelcor
