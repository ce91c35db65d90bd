#pragma once

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "models/moss/moss_model.h"
#include "moss_fixture.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

// Helpers of the run, decoder and batch tests: audio, scripted fixtures, the loaded model's parts and
// environment switches.
namespace zelcor::moss::test {

// A tone at 16 kHz: 640 samples make one audio token of the fixture, 16000 one encoder chunk.
inline std::vector<float> moss_tone(int n_samples, double hz = 440.0) {
  std::vector<float> samples(static_cast<size_t>(n_samples));
  for (int i = 0; i < n_samples; ++i)
    samples[static_cast<size_t>(i)] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * hz * i / 16000));
  return samples;
}

// A fixture whose decoder answers the pieces after the prompt's final line feed.
inline fixture::MossFixtureSpec moss_scripted(const std::vector<std::string>& pieces) {
  fixture::MossFixtureSpec spec;
  const testkit::ByteBpeTokens tokens = fixture::fixture_tokens();
  spec.script.push_back(tokens.id("\n"));
  for (const std::string& p : pieces) spec.script.push_back(tokens.id(p));
  return spec;
}

inline MossSession& moss_session(testkit::LoadedModel& m) { return *static_cast<MossSession*>(m.session); }
inline MossModel& moss_model(testkit::LoadedModel& m) { return *static_cast<MossModel*>(m.model); }

// The session's caches hold F32 values from the next run on.
inline void moss_f32_cache(testkit::LoadedModel& m) {
  MossSession& s = moss_session(m);
  s.kv.release();
  s.kv_batched.release();
  s.kv_cache_type = 1;
}

// Sets an environment variable for the object's life.
class ScopedMossEnv {
 public:
  ScopedMossEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedMossEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedMossEnv(const ScopedMossEnv&) = delete;
  ScopedMossEnv& operator=(const ScopedMossEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace zelcor::moss::test
