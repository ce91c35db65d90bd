#include "testkit/boundary_case.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gguf.h>

#include "core/model/arch_ops.h"
#include "core/model/arch_registry.h"
#include "core/model/gguf_kv.h"
#include "core/model/model.h"
#include "core/model/model_file.h"
#include "core/model/session.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"

namespace zelcor::testkit {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr const char* kProbe = "boundary_probe";

// What the probe architecture's calls saw, and the test's clock, which only its run moves.
struct ProbeLog {
  int runs = 0;
  int begins = 0;
  std::vector<int> feeds;  // the samples of each feed
  int finalizes = 0;
  int resets = 0;
  std::vector<int> batch;  // the samples of each utterance of the last batch
};
ProbeLog g_log;
std::atomic<int64_t> g_now_us{0};

int64_t test_clock() { return g_now_us.load(); }

// The probe's behaviour, from its file: stt.boundary_probe.{feed_status, utterance_status} u32 (the
// status of every feed and of every utterance of a batch), run_us u32 (how far its run moves the
// clock), run_waits bool (after that the run waits, polling, until the abort poll stops it: 13),
// run_hangs bool (the run sleeps without polling) and the streaming capability.
struct ProbeModel : zelcor_model {
  uint32_t feed_status = 0;
  uint32_t utterance_status = 0;
  uint32_t run_us = 0;
  bool run_waits = false;
  bool run_hangs = false;
};

const arch_ops& probe_ops();

bool read_flag(const gguf_context* ctx, const char* key) {
  const int64_t id = gguf_find_key(ctx, key);
  return id >= 0 && gguf_get_val_bool(ctx, id);
}

int probe_load(ModelFile* file, const zelcor_model_load_params*, zelcor_model** out) {
  auto model = std::make_unique<ProbeModel>();
  model->ops = &probe_ops();
  model->caps.native_sample_rate = 16000;
  if (int status = read_capability_flags(file->gguf, model->caps)) return status;
  kv_try_u32(file->gguf, "stt.boundary_probe.feed_status", model->feed_status);
  kv_try_u32(file->gguf, "stt.boundary_probe.utterance_status", model->utterance_status);
  kv_try_u32(file->gguf, "stt.boundary_probe.run_us", model->run_us);
  model->run_waits = read_flag(file->gguf, "stt.boundary_probe.run_waits");
  model->run_hangs = read_flag(file->gguf, "stt.boundary_probe.run_hangs");
  *out = model.release();
  return ZELCOR_OK;
}

int probe_session(zelcor_model* model, const zelcor_session_params*, zelcor_session** out) {
  auto session = std::make_unique<zelcor_session>();
  session->model = model;
  *out = session.release();
  return ZELCOR_OK;
}

const ProbeModel& probe_of(const zelcor_session* session) { return static_cast<const ProbeModel&>(*session->model); }

int probe_run(zelcor_session* session, const float*, int, const zelcor_run_params*) {
  const ProbeModel& model = probe_of(session);
  ++g_log.runs;
  g_now_us += model.run_us;
  if (model.run_hangs) std::this_thread::sleep_for(std::chrono::seconds(30));
  if (model.run_waits) {
    for (int i = 0; i < 10000; ++i) {
      if (abort_requested(*session)) return ZELCOR_ERR_ABORTED;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ZELCOR_ERR_BACKEND;
  }
  session->has_result = true;
  return ZELCOR_OK;
}

int probe_batch(zelcor_session* session, const float* const*, const int* n_samples, int n, const zelcor_run_params*) {
  g_log.batch.assign(n_samples, n_samples + n);
  for (int i = 0; i < n; ++i) {
    BatchItemResult item;
    item.status = static_cast<int32_t>(probe_of(session).utterance_status);
    session->batch_results.push_back(item);
  }
  return ZELCOR_OK;
}

int probe_begin(zelcor_session*, const zelcor_run_params*, const zelcor_stream_params*) {
  ++g_log.begins;
  return ZELCOR_OK;
}

int probe_feed(zelcor_session* session, const float*, int n_samples, zelcor_stream_update*) {
  g_log.feeds.push_back(n_samples);
  return static_cast<int>(probe_of(session).feed_status);
}

int probe_finalize(zelcor_session*, zelcor_stream_update*) {
  ++g_log.finalizes;
  return ZELCOR_OK;
}

void probe_reset(zelcor_session*) { ++g_log.resets; }

const arch_ops kProbeOps = {
    kProbe,       &probe_load, &probe_session,  &probe_run,   &probe_batch, nullptr,
    &probe_begin, &probe_feed, &probe_finalize, &probe_reset, nullptr,      nullptr,
};

const arch_ops& probe_ops() { return kProbeOps; }

GgufFixture probe_file(bool streaming = true) {
  GgufFixture f;
  f.set_str("general.architecture", kProbe).set_bool("stt.capability.streaming", streaming);
  return f;
}

class BoundaryCaseTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registration_.registered());
    g_log = {};
    g_now_us = 0;
    rules_.time_bound_us = 1'000'000;
    rules_.clock = &test_clock;
  }

  CaseOutcome run(const GgufFixture& f) {
    const FixtureFile file(f);
    return run_boundary_case(file.path(), "probe", rules_, faults_);
  }

  ArchRegistration registration_{&probe_ops()};
  CaseRules rules_;
  std::vector<std::string> faults_;
};

TEST_F(BoundaryCaseTest, AModelThatLoadsIsRunStreamedInFourPiecesAndBatchedInTwo) {
  const CaseOutcome outcome = run(probe_file());
  EXPECT_THAT(faults_, IsEmpty());
  EXPECT_TRUE(outcome.loaded && outcome.ran);
  EXPECT_TRUE(outcome.streams && outcome.streamed);
  EXPECT_TRUE(outcome.batches && outcome.batched);
  EXPECT_EQ(g_log.runs, 1);
  EXPECT_EQ(g_log.begins, 1);
  EXPECT_THAT(g_log.feeds, ElementsAre(2000, 2000, 2000, 2000)) << "half a second at 16 kHz";
  EXPECT_EQ(g_log.finalizes, 1);
  EXPECT_EQ(g_log.resets, 1);
  EXPECT_THAT(g_log.batch, ElementsAre(4000, 2400));
}

TEST_F(BoundaryCaseTest, AModelThatDoesNotStreamIsNotStreamed) {
  const CaseOutcome outcome = run(probe_file(false));
  EXPECT_THAT(faults_, IsEmpty());
  EXPECT_FALSE(outcome.streams || outcome.streamed);
  EXPECT_EQ(g_log.begins, 0);
  EXPECT_TRUE(outcome.batched);
}

TEST_F(BoundaryCaseTest, AStreamStepOrUtteranceThatBreaksARuleIsAFaultOfItsCase) {
  const CaseOutcome outcome = run(probe_file()
                                      .set_u32("stt.boundary_probe.feed_status", ZELCOR_ERR_BACKEND)
                                      .set_u32("stt.boundary_probe.utterance_status", 42));
  EXPECT_THAT(faults_, ElementsAre("probe: the stream's feed 1 failed with status 8 and logged no error",
                                   "probe: the batch's utterance 1 gave status 42, which no status of the table is",
                                   "probe: the batch's utterance 2 gave status 42, which no status of the table is"));
  EXPECT_FALSE(outcome.streamed);
  EXPECT_FALSE(outcome.batched);
  EXPECT_EQ(g_log.feeds.size(), 1u) << "a failed step ends the stream";
  EXPECT_EQ(g_log.finalizes, 0);
  EXPECT_EQ(g_log.resets, 1);
}

TEST_F(BoundaryCaseTest, ACaseFoundLateIsStoppedThroughItsAbortPollAndIsAFaultNamingIt) {
  rules_.polls_before_abort = 1 << 30;
  const CaseOutcome outcome =
      run(probe_file().set_u32("stt.boundary_probe.run_us", 1'500'000).set_bool("stt.boundary_probe.run_waits", true));
  EXPECT_TRUE(outcome.ran) << "stopped with 13";
  EXPECT_EQ(outcome.elapsed_us, 1'500'000);
  EXPECT_THAT(faults_, ElementsAre("probe: took 1500 ms, more than its bound of 1000 ms"));
}

TEST_F(BoundaryCaseTest, ACaseWithinItsBoundIsNoFault) {
  run(probe_file().set_u32("stt.boundary_probe.run_us", 1'000'000));
  EXPECT_THAT(faults_, IsEmpty());
}

TEST_F(BoundaryCaseTest, ACaseThatHangsPastTwiceItsBoundEndsTheProcessWithItsName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const GgufFixture hang =
      probe_file().set_u32("stt.boundary_probe.run_us", 2'500'000).set_bool("stt.boundary_probe.run_hangs", true);
  EXPECT_DEATH(run(hang), "probe: still running after 2500 ms, twice its time bound of 1000 ms");
}

TEST(BoundaryCaseRules, ACaseIsBoundedByTheSeedsTimesAMultipleAndAFloorAndItsMemoryByTheSeeds) {
  BoundaryRunRules rules;
  rules.seed_time_multiple = 4;
  rules.time_floor_us = 3'000'000;
  rules.seed_time_bound_us = 60'000'000;
  EXPECT_EQ(seed_case_rules(rules).time_bound_us, 60'000'000);
  EXPECT_EQ(seed_case_rules(rules).memory_bound, 0);
  CaseOutcome seed;
  seed.elapsed_us = 500'000;
  seed.peak = 400 << 20;
  const CaseRules after = case_rules_after_seed(rules, seed);
  EXPECT_EQ(after.time_bound_us, 5'000'000);
  EXPECT_EQ(after.memory_bound, (500 << 20) + kBoundaryMemorySlack);
}

}  // namespace
}  // namespace zelcor::testkit
