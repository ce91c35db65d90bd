#pragma once

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "canary_qwen_fixture.h"
#include "models/canary_qwen/canary_qwen_model.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

// Helpers of the run and batch tests: audio, scripted fixtures and the loaded model's parts.
namespace zelcor::canary_qwen::test {

// A tone at 16 kHz.
inline std::vector<float> tone(int n_samples, double hz = 440.0) {
  std::vector<float> samples(static_cast<size_t>(n_samples));
  for (int i = 0; i < n_samples; ++i)
    samples[static_cast<size_t>(i)] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * hz * i / 16000));
  return samples;
}

// A fixture whose decoder answers the script's pieces after the prompt's final line feed.
inline fixture::CanaryQwenFixtureSpec scripted_spec(const std::vector<std::string>& pieces) {
  fixture::CanaryQwenFixtureSpec spec;
  const testkit::ByteBpeTokens tokens = fixture::fixture_tokens(spec);
  spec.script.push_back(tokens.id("\n"));
  for (const std::string& p : pieces) spec.script.push_back(tokens.id(p));
  return spec;
}

inline CanaryQwenSession& canary_session(testkit::LoadedModel& m) { return *static_cast<CanaryQwenSession*>(m.session); }
inline const CanaryQwenModel& canary_model(const testkit::LoadedModel& m) {
  return *static_cast<const CanaryQwenModel*>(m.model);
}

// The session's decoder cache holds F32 values from the next run on.
inline void use_f32_cache(testkit::LoadedModel& m) {
  CanaryQwenSession& s = canary_session(m);
  s.cache.release();
  s.kv_cache_type = 1;
}

}  // namespace zelcor::canary_qwen::test
