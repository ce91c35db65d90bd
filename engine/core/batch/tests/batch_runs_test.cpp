#include "core/batch/batch_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/session.h"
#include "zelcor.h"

namespace zelcor {
namespace {

std::vector<int32_t> statuses(const zelcor_session& s) {
  std::vector<int32_t> out;
  for (const BatchItemResult& r : s.batch_results) out.push_back(r.status);
  return out;
}

// An item that writes a result naming its input's first sample, then returns `status`.
int fill_result(zelcor_session& s, const float* samples, int status) {
  s.full_text = "utterance " + std::to_string(static_cast<int>(samples[0]));
  s.tokens.push_back({});
  s.tokens.back().id = static_cast<int32_t>(samples[0]);
  s.has_result = true;
  s.decode_us = 5;
  return status;
}

TEST(RunBatchSerialTest, AMissingUtteranceFailsAloneAndResultsStayInOrder) {
  zelcor_session session;
  session.full_text = "stale";
  const float a[] = {1.0f, 0.0f};
  const float c[] = {3.0f};
  const float* buffers[] = {a, nullptr, c};
  const int32_t counts[] = {2, 5, 1};
  int calls = 0;
  EXPECT_EQ(run_batch_serial(session, buffers, counts, 3,
                             [&](const float* s, int32_t) { return ++calls, fill_result(session, s, 0); }),
            0);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(statuses(session), (std::vector<int32_t>{0, 1, 0}));
  ASSERT_EQ(session.batch_results.size(), 3u);
  EXPECT_EQ(session.batch_results[0].full_text, "utterance 1");
  EXPECT_EQ(session.batch_results[0].decode_us, 5);
  EXPECT_FALSE(session.batch_results[1].has_result);
  EXPECT_EQ(session.batch_results[1].full_text, "");
  EXPECT_EQ(session.batch_results[2].full_text, "utterance 3");
  ASSERT_EQ(session.batch_results[2].tokens.size(), 1u);
  EXPECT_EQ(session.batch_results[2].tokens[0].id, 3);
  EXPECT_FALSE(session.capped);
}

TEST(RunBatchSerialTest, StatusesDecideSnapshotsAndTheCappedFlag) {
  struct Case {
    const char* label;
    int status;
    bool leaves_result;
    bool capped;
    bool snapshot_has_text;
  };
  const std::vector<Case> cases = {
      {"truncated", 18, true, true, true},     {"repetition", 19, true, true, true},
      {"failure with result", 8, true, false, true}, {"failure without result", 8, false, false, false},
      {"language", 10, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    zelcor_session session;
    const float a[] = {1.0f};
    const float b[] = {2.0f};
    const float* buffers[] = {a, b};
    const int32_t counts[] = {1, 1};
    int index = 0;
    EXPECT_EQ(run_batch_serial(session, buffers, counts, 2,
                               [&](const float* s, int32_t) {
                                 if (index++ == 1) return fill_result(session, s, 0);
                                 if (c.leaves_result) return fill_result(session, s, c.status);
                                 session.full_text = "partial";
                                 return c.status;
                               }),
              0);
    EXPECT_EQ(statuses(session), (std::vector<int32_t>{c.status, 0}));
    EXPECT_EQ(session.capped, c.capped);
    EXPECT_EQ(session.batch_results[0].full_text, c.snapshot_has_text ? "utterance 1" : "");
    EXPECT_EQ(session.batch_results[1].full_text, "utterance 2");
  }
}

TEST(RunBatchSerialTest, AbortEndsTheBatch) {
  zelcor_session session;
  const float a[] = {1.0f};
  const float* buffers[] = {a, a, a};
  const int32_t counts[] = {1, 1, 1};
  struct Abort {
    int calls = 0;
    int abort_at = 2;
  } state;
  session.abort_user_data = &state;
  session.abort_callback = [](void* u) {
    auto* s = static_cast<Abort*>(u);
    return s->calls++ == s->abort_at ? 1 : 0;
  };
  int index = 0;
  EXPECT_EQ(run_batch_serial(session, buffers, counts, 3,
                             [&](const float* s, int32_t) { return fill_result(session, s, index++ == 0 ? 19 : 0); }),
            13);
  EXPECT_TRUE(session.aborted);
  EXPECT_TRUE(session.capped);
  EXPECT_EQ(statuses(session), (std::vector<int32_t>{19, 0}));

  // An item that reports an abort ends the batch the same way.
  zelcor_session second;
  EXPECT_EQ(run_batch_serial(second, buffers, counts, 3, [](const float*, int32_t) { return 13; }), 13);
  EXPECT_EQ(statuses(second), (std::vector<int32_t>{13}));
}

TEST(RunBatchItemsTest, AdvancesByTheStrideAndSharesThePhaseTimes) {
  zelcor_session session;
  const std::vector<float> inputs = {10, 0, 0, 20, 0, 0, 30, 0, 0};
  std::vector<int> seen;
  EXPECT_EQ(run_batch_items(session, 3, inputs.data(), 3, 900, 300,
                            [&](int i, const float* in) {
                              seen.push_back(i);
                              EXPECT_TRUE(session.full_text.empty());
                              return fill_result(session, in, i == 1 ? 8 : 0);
                            }),
            0);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(statuses(session), (std::vector<int32_t>{0, 8, 0}));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(session.batch_results[i].full_text, "utterance " + std::to_string(10 * (i + 1)));
    EXPECT_EQ(session.batch_results[i].encode_us, 300);
    EXPECT_EQ(session.batch_results[i].mel_us, 100);
    EXPECT_EQ(session.batch_results[i].decode_us, 5);
  }

  zelcor_session aborted;
  aborted.abort_callback = [](void*) { return 1; };
  EXPECT_EQ(run_batch_items(aborted, 3, inputs.data(), 3, 0, 0, [](int, const float*) { return 0; }), 13);
  EXPECT_TRUE(aborted.aborted);
  EXPECT_TRUE(aborted.batch_results.empty());
}

}  // namespace
}  // namespace zelcor
