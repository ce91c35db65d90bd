#include "voxtral_realtime_test_support.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "core/model/arch_registry.h"
#include "models/voxtral_realtime/voxtral_realtime_arch.h"
#include "support/temp_folder.h"
#include "testkit/reference_ops.h"

namespace zelcor::voxtral_realtime::test {
namespace {

// Until the library's table holds the architecture, its tests register it themselves.
const ArchRegistration kRegistration(&voxtral_realtime_ops());

std::string next_path() {
  static std::atomic<int> counter{0};
  return ::quorvel::test_support::process_temp_path("zelcor_voxtral_realtime_") + std::to_string(counter++) +
         ".gguf";
}

}  // namespace

LoadedRealtime::LoadedRealtime(const testkit::GgufFixture& fixture, int32_t kv_cache_type)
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

LoadedRealtime::~LoadedRealtime() {
  zelcor_session_free(session_handle);
  zelcor_model_free(handle);
  std::remove(path_.c_str());
}

std::vector<float> seeded_mel(uint32_t mel_bins, int32_t n_frames, uint64_t seed) {
  return testkit::seeded_values(seed, static_cast<size_t>(mel_bins) * static_cast<size_t>(n_frames), 1.0f);
}

std::vector<float> tone(int n_samples, double hz) {
  std::vector<float> samples(static_cast<size_t>(n_samples));
  for (int i = 0; i < n_samples; ++i) {
    const double t = i / 16000.0;
    samples[static_cast<size_t>(i)] =
        static_cast<float>(0.3 * (0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 1.5 * t)) *
                           std::sin(2.0 * std::numbers::pi * hz * t));
  }
  return samples;
}

double error_to_largest(const std::vector<float>& got, const std::vector<double>& want) {
  double largest = 0;
  for (double w : want) largest = std::max(largest, std::abs(w));
  return testkit::ref::max_relative_error(got, want, largest);
}

}  // namespace zelcor::voxtral_realtime::test
