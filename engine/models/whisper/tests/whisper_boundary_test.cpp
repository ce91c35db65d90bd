#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/model/session.h"
#include "testkit/boundary_pairs_expect.h"
#include "testkit/boundary_table.h"
#include "testkit/boundary_table_expect.h"
#include "testkit/held_memory.h"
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
// a time; each file is loaded and, where it loads, run once on a second of audio, with the rules of
// the GGUF table (testkit/boundary_table.h).
using testkit::LegacyWhisperFixture;

constexpr int64_t kHardCeiling = int64_t{1} << 30;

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

struct Errors {
  int count = 0;
};

void count_errors(int level, const char*, void* user_data) {
  if (level == ZELCOR_LOG_ERROR) ++static_cast<Errors*>(user_data)->count;
}

int stop_after_polls(void* user_data) {
  int& left = *static_cast<int*>(user_data);
  return left-- <= 0 ? 1 : 0;
}

struct Outcome {
  bool ran = false;
  int64_t peak = 0;
};

// Loads and runs one file; each broken rule adds a line to `faults`.
Outcome run_file(const LegacyWhisperFixture& f, const std::string& name, Errors& errors,
                 std::vector<std::string>& faults) {
  const std::string path =
      testing::TempDir() + "whisper_legacy_bounds_" + std::to_string(::getpid()) + ".bin";
  f.write(path);
  auto fault = [&](const std::string& what) { faults.push_back(name + ": " + what); };
  errors.count = 0;
  Outcome outcome;
  zelcor_model_load_params params;
  zelcor_model_load_params_init(&params);
  params.backend = ZELCOR_BACKEND_CPU;
  zelcor_model* model = nullptr;
  testkit::HeldMemory::begin(name.c_str(), kHardCeiling);
  const zelcor_status load = zelcor_model_load_file(path.c_str(), &params, &model);
  if (load != ZELCOR_OK) {
    if (model != nullptr) fault("a failed load gave a model");
    // Parameters of no Whisper geometry the engine knows give 5 (not a Whisper file), any other refusal 4.
    if (load != ZELCOR_ERR_GGUF_LOAD && load != ZELCOR_ERR_UNSUPPORTED_ARCH)
      fault("the load failed with status " + std::to_string(load) + ", not 4 or 5");
    if (errors.count == 0) fault("a failed load logged no error");
  } else {
    zelcor_session_params sp;
    zelcor_session_params_init(&sp);
    sp.n_threads = 1;
    zelcor_session* session = nullptr;
    if (zelcor_session_init(model, &sp, &session) != ZELCOR_OK) {
      if (errors.count == 0) fault("a failed session logged no error");
    } else {
      int left = 24;
      session->abort_callback = &stop_after_polls;
      session->abort_user_data = &left;
      std::vector<float> audio(16000);
      for (size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(0.17f * static_cast<float>(i));
      const int before = errors.count;
      const zelcor_status run = zelcor_run(session, audio.data(), static_cast<int>(audio.size()), nullptr);
      outcome.ran = run == ZELCOR_OK;
      if (run < ZELCOR_OK || run > ZELCOR_ERR_REPETITION)
        fault("the run gave status " + std::to_string(run) + ", which no status of the table is");
      else if (run != ZELCOR_OK && run != ZELCOR_ERR_ABORTED && errors.count == before)
        fault("the run failed with status " + std::to_string(run) + " and logged no error");
      zelcor_session_free(session);
    }
  }
  zelcor_model_free(model);
  outcome.peak = testkit::HeldMemory::end();
  std::remove(path.c_str());
  return outcome;
}

TEST(WhisperLegacyBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  const LegacyWhisperFixture seed = fixture::make_legacy_whisper_fixture(narrow_whisper());
  Errors errors;
  zelcor_log_set(&count_errors, &errors);
  std::vector<std::string> faults;
  const Outcome reference = run_file(seed, "the seed", errors, faults);
  EXPECT_TRUE(reference.ran);
  const int64_t bound = 2 * reference.peak + testkit::kBoundaryMemorySlack;
  for (const Case& c : legacy_cases(seed)) {
    LegacyWhisperFixture f = seed;
    c.change(f);
    const Outcome outcome = run_file(f, c.name, errors, faults);
    if (testkit::HeldMemory::available() && outcome.peak > bound)
      faults.push_back(c.name + ": held " + std::to_string(outcome.peak) + " bytes, more than " +
                       std::to_string(bound));
  }
  zelcor_log_set(nullptr, nullptr);
  EXPECT_THAT(faults, testing::IsEmpty());
}

}  // namespace
}  // namespace zelcor::whisper
