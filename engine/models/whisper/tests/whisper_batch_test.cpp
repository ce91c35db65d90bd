// The Whisper batch run: the serial ways give the single runs' items; on a GPU-labelled placement
// short utterances are decoded together and give the single runs' items too, unfinished windows
// and long audio go through the single run, and seeds, silence and aborts behave as in a batch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "models/whisper/whisper_batch.h"
#include "models/whisper/whisper_model.h"
#include "seams/injected_backend_faults.h"
#include "testkit/loaded_model.h"
#include "whisper_fixture.h"
#include "zelcor.h"

namespace zelcor::whisper::test {
namespace {

using fixture::piece_id;
using fixture::ScriptStep;
using fixture::timestamp_token;
using testkit::LogCapture;

const int32_t kHello = piece_id("Ġhello"), kWorld = piece_id("Ġworld");

const std::vector<ScriptStep> kClean = {
    {2, timestamp_token(0)}, {3, kHello}, {4, kWorld}, {5, timestamp_token(1)}, {6, fixture::kEot}};
const std::vector<ScriptStep> kUnfinished = {{2, timestamp_token(0)},  {3, kHello}, {4, timestamp_token(24)},
                                             {5, timestamp_token(24)}, {6, kWorld}, {7, fixture::kEot}};

// A scripted model on a CPU device that reports the device kind `kind` (0: the plain CPU).
struct Model {
  Model(const std::vector<ScriptStep>& script, int32_t kind)
      : faults(labelled(kind)),
        loaded(make(script), 1, kind != 0 ? ZELCOR_BACKEND_AUTO : ZELCOR_BACKEND_CPU) {}
  static BackendFaults labelled(int32_t kind) {
    BackendFaults f;
    f.cpu_device_kind = kind;
    return f;
  }
  static testkit::GgufFixture make(const std::vector<ScriptStep>& script) {
    fixture::WhisperFixtureSpec spec;
    spec.script = script;
    return fixture::make_whisper_fixture(spec);
  }
  testkit::ScopedBackendFaults faults;
  testkit::LoadedModel loaded;
};

struct Item {
  int status;
  std::string full, raw, language;
  std::vector<std::pair<int64_t, int64_t>> times;
  std::vector<std::string> texts;
  bool operator==(const Item&) const = default;
};

void PrintTo(const Item& i, std::ostream* os) { *os << i.status << " '" << i.full << "' '" << i.raw << "'"; }

Item item_of(const BatchItemResult& r) {
  Item i{r.status, r.full_text, r.raw_text, r.language, {}, {}};
  for (const auto& s : r.segments) {
    i.times.push_back({s.t0_ms, s.t1_ms});
    i.texts.push_back(s.text);
  }
  return i;
}

Item single(zelcor_session* s, const std::vector<float>& audio, const zelcor_run_params& p) {
  const int status = zelcor_run(s, audio.data(), static_cast<int>(audio.size()), &p);
  BatchItemResult r;
  r.status = status;
  if (status == 0) {
    r.full_text = zelcor_full_text(s);
    r.raw_text = zelcor_raw_text(s);
    r.language = zelcor_detected_language(s);
    r.segments = s->segments;
  }
  return item_of(r);
}

std::vector<Item> batch(zelcor_session* s, const std::vector<std::vector<float>>& audio, const zelcor_run_params& p,
                        int* status_out = nullptr) {
  std::vector<const float*> ptrs;
  std::vector<int> counts;
  for (const auto& a : audio) {
    ptrs.push_back(a.empty() ? nullptr : a.data());
    counts.push_back(static_cast<int>(a.size()));
  }
  s->batch_results.clear();
  const int status = whisper_run_batch(s, ptrs.data(), counts.data(), static_cast<int>(audio.size()), &p);
  if (status_out != nullptr) *status_out = status;
  std::vector<Item> out;
  for (const auto& r : s->batch_results) out.push_back(item_of(r));
  return out;
}

std::vector<float> noise(double seconds, uint64_t seed) {
  return testkit::seeded_values(seed, static_cast<size_t>(seconds * 16000), 0.1f);
}

zelcor_run_params params(int32_t timestamps, const zelcor_whisper_run_ext* ext = nullptr) {
  zelcor_run_params p;
  zelcor_run_params_init(&p);
  p.timestamps = timestamps;
  p.language = "en";
  p.ext = reinterpret_cast<const zelcor_ext_header*>(ext);
  return p;
}

struct PerfLog {
  PerfLog() { setenv("ZELCOR_PERF_DEBUG", "1", 1); }
  ~PerfLog() { unsetenv("ZELCOR_PERF_DEBUG"); }
  LogCapture log;
};

TEST(WhisperBatch, SerialWaysGiveTheSingleRunsItems) {
  Model m(kClean, 0);  // a CPU placement
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  zelcor_session* s = m.loaded.session;
  const std::vector<std::vector<float>> audio = {noise(3, 1), {}, noise(4, 2)};
  for (int32_t kind : {int32_t{ZELCOR_TIMESTAMPS_SEGMENT}, int32_t{ZELCOR_TIMESTAMPS_WORD}}) {
    const zelcor_run_params p = params(kind);
    const Item first = single(s, audio[0], p), third = single(s, audio[2], p);
    PerfLog perf;
    const std::vector<Item> items = batch(s, audio, p);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], first);
    EXPECT_EQ(items[1].status, ZELCOR_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(items[2], third);
  }
  EXPECT_EQ(single(s, audio[0], params(ZELCOR_TIMESTAMPS_WORD)).status, ZELCOR_ERR_UNSUPPORTED_TIMESTAMPS);
}

TEST(WhisperBatch, ShortUtterancesAreDecodedTogether) {
  Model m(kClean, ZELCOR_DEVICE_KIND_CUDA);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  zelcor_session* s = m.loaded.session;
  const std::vector<std::vector<float>> audio = {noise(3, 1), noise(35, 2), {}, noise(10, 3)};
  const zelcor_run_params p = params(ZELCOR_TIMESTAMPS_SEGMENT);
  std::vector<Item> singles;
  for (const auto& a : audio) singles.push_back(a.empty() ? Item{1, "", "", "", {}, {}} : single(s, a, p));
  PerfLog perf;
  const std::vector<Item> items = batch(s, audio, p);
  EXPECT_TRUE(perf.log.contains("whisper run_batch: n=4 batched=2 serial=1 tiers=6 want_ts=1 T_enc_max=1500"));
  EXPECT_TRUE(perf.log.contains("prompt=3"));
  ASSERT_EQ(items.size(), 4u);
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i], singles[i]) << i;
  EXPECT_EQ(items[0].full, "hello world");
  EXPECT_EQ(items[0].times, (std::vector<std::pair<int64_t, int64_t>>{{0, 1000}}));
}

TEST(WhisperBatch, UnfinishedWindowsContinueThroughTheSingleRun) {
  Model m(kUnfinished, ZELCOR_DEVICE_KIND_CUDA);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  zelcor_session* s = m.loaded.session;
  const std::vector<std::vector<float>> audio = {noise(10, 1), noise(10, 2)};
  const zelcor_run_params p = params(ZELCOR_TIMESTAMPS_SEGMENT);
  const Item first = single(s, audio[0], p);
  EXPECT_EQ(first.times.size(), 2u);  // the second window starts at 24 s
  PerfLog perf;
  const std::vector<Item> items = batch(s, audio, p);
  EXPECT_TRUE(perf.log.contains("batched=2 serial=2"));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], first);
  EXPECT_EQ(items[1], single(s, audio[1], p));
}

TEST(WhisperBatch, SilenceAndUnseededSampling) {
  {
    Model m({{0, fixture::kNoSpeech}, {3, fixture::kWeakStep}, {4, fixture::kEot}}, ZELCOR_DEVICE_KIND_CUDA);
    ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
    const std::vector<Item> items = batch(m.loaded.session, {noise(2, 1), noise(2, 2)}, params(ZELCOR_TIMESTAMPS_NONE));
    ASSERT_EQ(items.size(), 2u);
    for (const Item& i : items) {
      EXPECT_EQ(i.status, 0);
      EXPECT_EQ(i.full, "");
      EXPECT_EQ(i.texts, (std::vector<std::string>{""}));
    }
  }
  // Every attempt fails, so the 1.0 tier samples; without a seed the generators are fixed.
  Model m({{3, fixture::kWeakStep}, {4, fixture::kEot}}, ZELCOR_DEVICE_KIND_CUDA);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const std::vector<std::vector<float>> audio = {noise(2, 1), noise(2, 2), noise(2, 3)};
  const std::vector<Item> a = batch(m.loaded.session, audio, params(ZELCOR_TIMESTAMPS_NONE));
  const std::vector<Item> b = batch(m.loaded.session, audio, params(ZELCOR_TIMESTAMPS_NONE));
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a[0].full.empty());
}

TEST(WhisperBatch, Aborts) {
  {
    Model m(kClean, ZELCOR_DEVICE_KIND_CUDA);
    ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
    static int calls = 0;
    calls = 0;
    m.loaded.session->abort_callback = [](void*) { return ++calls >= 3 ? 1 : 0; };  // two encodes, then the decode
    int status = 0;
    const std::vector<Item> items = batch(m.loaded.session, {noise(2, 1), noise(2, 2)}, params(ZELCOR_TIMESTAMPS_NONE), &status);
    EXPECT_EQ(status, ZELCOR_ERR_ABORTED);
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(m.loaded.session->aborted);
  }
  Model m(kClean, 0);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  m.loaded.session->abort_callback = [](void* s) {
    return static_cast<zelcor_session*>(s)->batch_results.size() >= 2 ? 1 : 0;
  };
  m.loaded.session->abort_user_data = m.loaded.session;
  int status = 0;
  PerfLog perf;
  const std::vector<Item> items =
      batch(m.loaded.session, {noise(2, 1), noise(2, 2), noise(2, 3)}, params(ZELCOR_TIMESTAMPS_NONE), &status);
  EXPECT_EQ(status, ZELCOR_ERR_ABORTED);
  EXPECT_EQ(items.size(), 2u);
}

TEST(WhisperBatch, PrefixedRequestsRunItemByItem) {
  Model m({{4, kWorld}, {5, fixture::kEot}}, ZELCOR_DEVICE_KIND_CUDA);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  zelcor_run_params p = params(ZELCOR_TIMESTAMPS_AUTO);
  p.prefix = "hello";
  const std::vector<std::vector<float>> audio = {noise(2, 1), noise(2, 2)};
  const Item first = single(m.loaded.session, audio[0], p);
  EXPECT_EQ(first.raw, " hello world");
  const std::vector<Item> items = batch(m.loaded.session, audio, p);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], first);
}

// A prompt of 445 ids (plus sop, sot, language and task: 449) does not fit the 448 positions.
TEST(WhisperBatch, APromptPastTheCacheIsRefused) {
  Model m(kClean, ZELCOR_DEVICE_KIND_CUDA);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const std::vector<int32_t> prompt(445, kHello);
  zelcor_whisper_run_ext ext;
  zelcor_whisper_run_ext_init(&ext);
  ext.prompt_tokens = prompt.data();
  ext.n_prompt_tokens = prompt.size();
  ext.max_prev_context_tokens = 1000;
  const zelcor_run_params p = params(ZELCOR_TIMESTAMPS_SEGMENT, &ext);
  EXPECT_EQ(single(m.loaded.session, noise(2, 1), p).status, ZELCOR_ERR_INVALID_ARGUMENT);
  LogCapture log;
  int status = 0;
  EXPECT_TRUE(batch(m.loaded.session, {noise(2, 1), noise(2, 2)}, p, &status).empty());
  EXPECT_EQ(status, ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("whisper run_batch: prompt length 449 exceeds decoder context 448"));
}

}  // namespace
}  // namespace zelcor::whisper::test
