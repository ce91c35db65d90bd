#include "granite_speech_test_support.h"

#include <algorithm>
#include <cmath>

namespace zelcor::granite::test {

zelcor_run_params default_params() {
  zelcor_run_params p;
  zelcor_run_params_init(&p);
  return p;
}

std::vector<double> tensor_values(const fixture::GraniteSpeechFixture& fx, const std::string& name) {
  const std::vector<float>& v = fx.tensors.at(name);
  return std::vector<double>(v.begin(), v.end());
}

double worst_error(const std::vector<float>& got, const std::vector<double>& want) {
  if (got.size() != want.size() || want.empty()) return INFINITY;
  double worst = 0;
  for (size_t i = 0; i < want.size(); ++i)
    worst = std::max(worst, std::abs(got[i] - want[i]) / std::max(1.0, std::abs(want[i])));
  return worst;
}

}  // namespace zelcor::granite::test
