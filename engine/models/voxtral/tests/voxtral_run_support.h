#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "models/voxtral/voxtral_model.h"
#include "testkit/byte_bpe_vocab.h"
#include "voxtral_fixture.h"
#include "voxtral_test_model.h"
#include "zelcor.h"

// Helpers of the run and batch tests: audio, run parameters, scripted fixtures and the results of
// runs through the C interface.
namespace zelcor::voxtral::test {

// A tone at 16 kHz; the fixture's chunk is 16000 samples.
inline std::vector<float> voxtral_tone(int n_samples, double hz = 440.0) {
  std::vector<float> samples(static_cast<size_t>(n_samples));
  for (int i = 0; i < n_samples; ++i)
    samples[static_cast<size_t>(i)] =
        static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * hz * i / 16000));
  return samples;
}

inline zelcor_run_params voxtral_params(int32_t task, const char* language = nullptr,
                                        const char* target = nullptr, const char* prompt = nullptr) {
  zelcor_run_params p;
  zelcor_run_params_init(&p);
  p.task = task;
  p.language = language;
  p.target_language = target;
  p.prompt = prompt;
  return p;
}

// A fixture whose decoder answers " hello world" after "[TRANSCRIBE]" and "de" after "[/INST]", each
// followed by the end token.
inline fixture::VoxtralFixtureSpec scripted_voxtral_spec() {
  fixture::VoxtralFixtureSpec spec;
  const testkit::ByteBpeTokens t = fixture::fixture_tokens(spec);
  spec.script = {t.id("[TRANSCRIBE]"), t.id(" hello"), t.id(" world"), t.id("</s>"),
                 t.id("[/INST]"),      t.id("de"),     t.id("</s>")};
  return spec;
}

// A fixture whose decoder walks, after `start`, through every piece but `start` and the end token
// and then round again: a cycle longer than the repetition guard's blocks. `cycle` gets the walk.
inline fixture::VoxtralFixtureSpec cycling_voxtral_spec(const std::string& start,
                                                        std::vector<int32_t>& cycle) {
  fixture::VoxtralFixtureSpec spec;
  const testkit::ByteBpeTokens t = fixture::fixture_tokens(spec);
  const int32_t first = t.id(start), eos = t.id("</s>");
  cycle.clear();
  for (int32_t id = 0; id < t.size(); ++id) {
    if (id != first && id != eos) cycle.push_back(id);
  }
  spec.script = {first};
  spec.script.insert(spec.script.end(), cycle.begin(), cycle.end());
  spec.script.push_back(cycle.front());
  spec.decoder.d_model = 64;
  spec.decoder.d_ff = 320;
  spec.decoder.hp.n_head = 8;
  return spec;
}

// `count` tokens of the cycle from its start.
inline std::vector<int32_t> cycle_tokens(const std::vector<int32_t>& cycle, int32_t count) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < count; ++i) out.push_back(cycle[static_cast<size_t>(i) % cycle.size()]);
  return out;
}

struct VoxtralRunResult {
  int status = -1;
  std::string text, raw;
  std::vector<std::pair<int64_t, int64_t>> segments;
};

inline VoxtralRunResult run_voxtral(zelcor_session* session, const std::vector<float>& audio,
                                    const zelcor_run_params* params = nullptr) {
  VoxtralRunResult r;
  r.status = zelcor_run(session, audio.data(), static_cast<int>(audio.size()), params);
  r.text = zelcor_full_text(session);
  r.raw = zelcor_raw_text(session);
  for (int i = 0; i < zelcor_n_segments(session); ++i) {
    zelcor_segment segment;
    zelcor_segment_init(&segment);
    EXPECT_EQ(zelcor_get_segment(session, i, &segment), ZELCOR_OK);
    r.segments.emplace_back(segment.t0_ms, segment.t1_ms);
  }
  return r;
}

}  // namespace zelcor::voxtral::test
