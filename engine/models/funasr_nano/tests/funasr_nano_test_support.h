#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "funasr_nano_fixture.h"
#include "models/funasr_nano/funasr_nano_model.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

// Loaded FunASR Nano fixtures for the architecture's tests.
namespace zelcor::funasr_nano::test {

// A fixture loaded on the CPU with a session of the given KV type (0 default, 1 F32, 2 F16) and n_ctx.
class LoadedNano {
 public:
  explicit LoadedNano(const testkit::GgufFixture& fixture, int32_t kv_cache_type = 1, int32_t n_ctx = 0);

 private:
  testkit::LoadedModel loaded_;  // first: the fields below are its

 public:
  zelcor_status load_status = loaded_.load_status;
  zelcor_status session_status = loaded_.session_status;
  zelcor_model* handle = loaded_.model;
  zelcor_session* session_handle = loaded_.session;

  const FunAsrNanoModel& model() const { return *static_cast<const FunAsrNanoModel*>(handle); }
  FunAsrNanoSession& session() { return *static_cast<FunAsrNanoSession*>(session_handle); }
};

// Seeded noise at 16 kHz, amplitude 0.3.
std::vector<float> noise(int n_samples, uint64_t seed = 5);

// Samples that give exactly `frames` LFR frames with the fixture's default front end (window 400,
// hop 160, lfr 3 / 2).
int samples_for_frames(int32_t frames);

// A fixture whose decoder answers with these pieces of the fixture vocabulary (a successor script);
// the prompt's last piece, "\n", heads the script.
fixture::FunAsrNanoFixtureSpec scripted(const std::vector<std::string>& words);

}  // namespace zelcor::funasr_nano::test
