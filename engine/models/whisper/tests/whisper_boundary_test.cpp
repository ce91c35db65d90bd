#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testkit/boundary_case.h"
#include "testkit/boundary_pairs_expect.h"
#include "testkit/boundary_table_expect.h"
#include "testkit/legacy_whisper_fixture.h"
#include "whisper_fixture.h"
#include "zelcor.h"

namespace zelcor::whisper {
namespace {

// Whisper's token embedding has a row for each of its 51865 ids, hence a narrow model. Its decoder
// is scripted to end after one word, so that each case's run is short.
fixture::WhisperFixtureSpec narrow_whisper() {
  fixture::WhisperFixtureSpec spec;
  spec.enc_n_layers = spec.dec_n_layers = 1;
  spec.d_model = 8;
  spec.ffn_dim = 32;
  spec.max_target_positions = 32;
  spec.script = {{3, fixture::piece_id("Ġhello")}, {4, fixture::kEot}};
  return spec;
}

// The GGUF table's seed declares a one-second window (100 frames, 50 encoder positions), so that a
// loaded case pads the half second of audio to one second, not thirty; the window keys are then
// numbers of the table too.
fixture::WhisperFixtureSpec one_second_whisper() {
  fixture::WhisperFixtureSpec spec = narrow_whisper();
  spec.window_samples = 16000;
  spec.window_frames = 100;
  spec.max_source_positions = 50;
  return spec;
}

TEST(WhisperBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  testkit::expect_boundary_table_holds(fixture::make_whisper_fixture(one_second_whisper()));
}

// A longer window with a shorter hop: a short clip is padded to the window and its mel computed
// whole, so together the two would hold more than the file's shapes imply.
TEST(WhisperBoundaryTable, RelatedKeysTogetherKeepTheRunWithinTheFilesShapes) {
  const testkit::GgufFixture seed = fixture::make_whisper_fixture(one_second_whisper());
  testkit::expect_boundary_pairs_hold(
      seed, {{seed, "stt.frontend.n_samples", 1 << 22, "stt.frontend.hop_length", 16,
              "whisper: stt.frontend.n_samples=4194304 makes"}});
}

// The boundary-value table of the legacy ".bin" layout: each of its eleven model parameters, the
// mel filter dimensions and the first and last tensors' type and first extent at their bounds, one at
// a time; each file is loaded and, where it loads, run with the rules of the GGUF table
// (testkit/boundary_case.h), but for a refused load, which may also give 5: parameters of no Whisper
// geometry the engine knows are not a Whisper file.
using testkit::LegacyWhisperFixture;

struct Case {
  std::string name;
  std::function<void(LegacyWhisperFixture&)> change;
};

std::vector<Case> legacy_cases(const LegacyWhisperFixture& seed) {
  std::vector<Case> cases;
  const auto values_for = [](int32_t seeded) {
    std::vector<int32_t> values = {0,
                                   1,
                                   -1,
                                   65,
                                   4097,
                                   1 << 20,
                                   1 << 30,
                                   std::numeric_limits<int32_t>::max(),
                                   std::numeric_limits<int32_t>::min()};
    if (seeded < std::numeric_limits<int32_t>::max()) values.push_back(seeded + 1);
    std::erase(values, seeded);
    return values;
  };
  for (size_t i = 0; i < seed.hparams.size(); ++i) {
    for (int32_t v : values_for(seed.hparams[i]))
      cases.push_back({"hparams[" + std::to_string(i) + "]=" + std::to_string(v),
                       [i, v](LegacyWhisperFixture& f) { f.hparams[i] = v; }});
  }
  for (int32_t v : values_for(seed.filters_n_mel))
    cases.push_back(
        {"filters_n_mel=" + std::to_string(v), [v](LegacyWhisperFixture& f) { f.filters_n_mel = v; }});
  for (int32_t v : values_for(seed.filters_n_fft))
    cases.push_back(
        {"filters_n_fft=" + std::to_string(v), [v](LegacyWhisperFixture& f) { f.filters_n_fft = v; }});
  for (const size_t t : {size_t{0}, seed.tensors.size() - 1}) {
    for (int32_t v : values_for(seed.tensors[t].type))
      cases.push_back({"tensors[" + std::to_string(t) + "].type=" + std::to_string(v),
                       [t, v](LegacyWhisperFixture& f) { f.tensors[t].type = v; }});
    for (int32_t v : values_for(seed.tensors[t].ne[0]))
      cases.push_back({"tensors[" + std::to_string(t) + "].ne[0]=" + std::to_string(v),
                       [t, v](LegacyWhisperFixture& f) { f.tensors[t].ne[0] = v; }});
  }
  return cases;
}

// Writes the file and runs it as a case of the table.
testkit::CaseOutcome run_file(const LegacyWhisperFixture& f, const std::string& name, const testkit::CaseRules& rules,
                              std::vector<std::string>& faults) {
  const std::string path =
      testing::TempDir() + "whisper_legacy_bounds_" + std::to_string(::getpid()) + ".bin";
  f.write(path);
  const testkit::CaseOutcome outcome = testkit::run_boundary_case(path, name, rules, faults);
  std::remove(path.c_str());
  return outcome;
}

TEST(WhisperLegacyBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  const LegacyWhisperFixture seed = fixture::make_legacy_whisper_fixture(narrow_whisper());
  testkit::BoundaryRunRules rules;
  rules.refusals = {ZELCOR_ERR_GGUF_LOAD, ZELCOR_ERR_UNSUPPORTED_ARCH};
  std::vector<std::string> faults;
  const testkit::CaseOutcome reference = run_file(seed, "the seed", testkit::seed_case_rules(rules), faults);
  EXPECT_TRUE(reference.ran);
  EXPECT_TRUE(reference.batched);
  const testkit::CaseRules case_rules = testkit::case_rules_after_seed(rules, reference);
  for (const Case& c : legacy_cases(seed)) {
    LegacyWhisperFixture f = seed;
    c.change(f);
    run_file(f, c.name, case_rules, faults);
  }
  EXPECT_THAT(faults, testing::IsEmpty());
}

}  // namespace
}  // namespace zelcor::whisper
