#include "sensevoice_test_support.h"

#include "testkit/gguf_fixture.h"

namespace zelcor::sensevoice::test {

std::vector<float> noise_audio(size_t n, uint64_t seed, float amplitude) {
  return testkit::seeded_values(seed, n, amplitude);
}

zelcor_run_params run_params(const char* language, int32_t itn, bool keep_special_tags) {
  zelcor_run_params params;
  zelcor_run_params_init(&params);
  params.language = language;
  params.itn = itn;
  params.keep_special_tags = keep_special_tags;
  return params;
}

}  // namespace zelcor::sensevoice::test
