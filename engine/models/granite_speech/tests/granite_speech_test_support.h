#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "granite_speech_fixture.h"
#include "models/granite_speech/granite_speech_model.h"
#include "testkit/gguf_fixture.h"
#include "zelcor.h"

// Loaded Granite speech fixtures for the architecture's tests.
namespace zelcor::granite::test {

// A fixture loaded on the CPU with a session of the given KV type (0 default, 1 F32, 2 F16).
class LoadedGranite {
 public:
  explicit LoadedGranite(const testkit::GgufFixture& fixture, int32_t kv_cache_type = 1);
  ~LoadedGranite();
  LoadedGranite(const LoadedGranite&) = delete;
  LoadedGranite& operator=(const LoadedGranite&) = delete;

  zelcor_status load_status = ZELCOR_ERR_INVALID_ARGUMENT;
  zelcor_status session_status = ZELCOR_ERR_INVALID_ARGUMENT;
  zelcor_model* handle = nullptr;
  zelcor_session* session_handle = nullptr;

  const GraniteModel& model() const { return *static_cast<const GraniteModel*>(handle); }
  GraniteSession& session() { return *static_cast<GraniteSession*>(session_handle); }

 private:
  std::string path_;
};

// Run parameters at their defaults.
zelcor_run_params default_params();

// The values of a fixture tensor as doubles.
std::vector<double> tensor_values(const fixture::GraniteSpeechFixture& fx, const std::string& name);

// Relative error against max(1, |want|), the worst over all values (infinite when the sizes differ).
double worst_error(const std::vector<float>& got, const std::vector<double>& want);

}  // namespace zelcor::granite::test
