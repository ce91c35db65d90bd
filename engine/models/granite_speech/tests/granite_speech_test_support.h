#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "granite_speech_fixture.h"
#include "models/granite_speech/granite_speech_model.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_arch.h"
#include "zelcor.h"

// Loaded Granite speech fixtures for the architecture's tests.
namespace zelcor::granite::test {

using LoadedGranite = testkit::LoadedArch<GraniteModel, GraniteSession>;

// Run parameters at their defaults.
zelcor_run_params default_params();

// The values of a fixture tensor as doubles.
std::vector<double> tensor_values(const fixture::GraniteSpeechFixture& fx, const std::string& name);

// Relative error against max(1, |want|), the worst over all values (infinite when the sizes differ).
double worst_error(const std::vector<float>& got, const std::vector<double>& want);

}  // namespace zelcor::granite::test
