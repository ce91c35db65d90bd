#include "granite_speech_test_support.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "models/granite_speech/granite_speech_arch.h"
#include "support/temp_folder.h"

namespace zelcor::granite::test {
namespace {

std::string next_path() {
  static std::atomic<int> counter{0};
  return ::quorvel::test_support::process_temp_path("zelcor_granite_speech_") + std::to_string(counter++) +
         ".gguf";
}

}  // namespace

LoadedGranite::LoadedGranite(const testkit::GgufFixture& fixture, int32_t kv_cache_type)
    : path_(next_path()) {
  fixture.write(path_);
  zelcor_model_load_params params;
  zelcor_model_load_params_init(&params);
  params.backend = ZELCOR_BACKEND_CPU;
  load_status = zelcor_model_load_file(path_.c_str(), &params, &handle);
  if (load_status != ZELCOR_OK) return;
  zelcor_session_params sp;
  zelcor_session_params_init(&sp);
  sp.n_threads = 1;
  sp.kv_cache_type = kv_cache_type;
  session_status = zelcor_session_init(handle, &sp, &session_handle);
}

LoadedGranite::~LoadedGranite() {
  zelcor_session_free(session_handle);
  zelcor_model_free(handle);
  std::remove(path_.c_str());
}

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
