#pragma once

#include <vector>

#include "funasr_nano_fixture.h"

// The FunASR Nano audio stage in double precision with plain loops, written from the model's
// description rather than from the engine's graphs: √d_model scaling and sinusoidal positions from 1,
// the SAN-M stack, then the adaptor (two linear layers with a ReLU between them and pre-norm
// transformer blocks with a ReLU feed-forward).
namespace zelcor::funasr_nano::test {

struct ReferenceAudio {
  std::vector<double> encoder;  // T rows of d_model
  std::vector<double> adaptor;  // T rows of llm_dim
};

// The audio stage over T rows of d_input features (row-major) of the fixture `fx` made from `spec`.
ReferenceAudio reference_audio(const fixture::FunAsrNanoFixtureSpec& spec, const fixture::FunAsrNanoFixture& fx,
                               const std::vector<double>& features);

}  // namespace zelcor::funasr_nano::test
