// The batched run: batched answers against single runs, per-item statuses, the serial fallbacks,
// the batched cache and the batched graphs' refusal without flash attention.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/encdec/enc_dec_session.h"
#include "core/lm/batched_graphs.h"
#include "models/moss/moss_batch.h"
#include "moss_fixture.h"
#include "moss_run_support.h"
#include "testkit/batch_items.h"
#include "testkit/loaded_model.h"

namespace zelcor::moss::test {
namespace {

using fixture::make_moss_fixture;
using fixture::MossFixtureSpec;
using testkit::BatchItem;
using testkit::LoadedModel;
using testkit::LogCapture;

// 0.4 s, 1.2 s (two chunks and a marker) and 0.8 s: prompts of 24, 45 and 34.
std::vector<std::vector<float>> three_lengths() {
  return {moss_tone(6400), moss_tone(19200, 300.0), moss_tone(12800, 620.0)};
}

// Random weights with F32 caches: every utterance's batched answer and status are those of its
// own run.
TEST(MossBatch, BatchedAnswersEqualSingleRuns) {
  MossFixtureSpec spec;
  spec.seed = 11;
  const testkit::GgufFixture file = make_moss_fixture(spec).file;
  const std::vector<std::vector<float>> audio = three_lengths();
  std::vector<BatchItem> single;
  {
    LoadedModel m(file);
    ASSERT_EQ(m.load_status, ZELCOR_OK);
    moss_f32_cache(m);
    for (const std::vector<float>& a : audio) single.push_back(testkit::single_item(m, a));
  }
  LoadedModel m(file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  moss_f32_cache(m);
  std::vector<BatchItem> items;
  ASSERT_EQ(testkit::run_batch_items(m, &run_batch, audio, items), ZELCOR_OK);
  EXPECT_EQ(moss_session(m).kv_batched.n_seq, 3) << "the batched path ran";
  EXPECT_EQ(items, single);
  for (const BatchItem& item : items) EXPECT_FALSE(item.raw_text.empty());
  EXPECT_NE(single[0].raw_text, single[1].raw_text) << "the answers depend on the audio";
}

TEST(MossBatch, ScriptedTurnsPerUtteranceAndStatusOneWithoutSamples) {
  LoadedModel m(make_moss_fixture(moss_scripted({"[0.00]", "[S1]", " Hello", "[1.00]", "[S2]", " Hi",
                                                 fixture::kEosPiece}))
                    .file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  std::vector<const float*> pointers;
  std::vector<int> counts;
  const std::vector<std::vector<float>> audio = {moss_tone(19200), {}, moss_tone(6400)};
  for (const auto& a : audio) {
    pointers.push_back(a.empty() ? nullptr : a.data());
    counts.push_back(static_cast<int>(a.size()));
  }
  zelcor_run_params params;
  zelcor_run_params_init(&params);
  params.diarize = ZELCOR_TOGGLE_ON;
  params.timestamps = ZELCOR_TIMESTAMPS_SEGMENT;
  ASSERT_EQ(run_batch(m.session, pointers.data(), counts.data(), 3, &params), ZELCOR_OK);
  const std::vector<BatchItemResult>& items = moss_session(m).batch_results;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].status, ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(items[1].has_result);
  const int64_t ends[] = {1200, 0, 400};
  for (size_t i : {size_t{0}, size_t{2}}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].status, ZELCOR_OK);
    EXPECT_TRUE(items[i].has_result);
    EXPECT_EQ(items[i].raw_text, "[0.00][S1] Hello[1.00][S2] Hi");
    EXPECT_EQ(items[i].full_text, "Hello Hi");
    EXPECT_EQ(items[i].timestamp_kind, ZELCOR_TIMESTAMPS_SEGMENT);
    ASSERT_EQ(items[i].segments.size(), 2u);
    EXPECT_EQ(items[i].segments[1].t0_ms, 1000);
    EXPECT_EQ(items[i].segments[1].t1_ms, std::max<int64_t>(ends[i], 1000)) << "an end before the start is the start";
    EXPECT_EQ(items[i].segments[1].speaker_id, 2);
    EXPECT_EQ(items[i].speaker_segments.size(), 2u);
  }
}

TEST(MossBatch, RepetitionAndTruncationMarkTheirItems) {
  LoadedModel m(make_moss_fixture(moss_scripted({" Hello", " there"})).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  std::vector<BatchItem> items;
  ASSERT_EQ(testkit::run_batch_items(m, &run_batch, {moss_tone(6400), moss_tone(12800)}, items), ZELCOR_OK);
  EXPECT_EQ(items, (std::vector<BatchItem>{{ZELCOR_ERR_REPETITION, " Hello there"},
                                           {ZELCOR_ERR_REPETITION, " Hello there"}}));
  EXPECT_TRUE(m.session->capped);
}

TEST(MossBatch, OneUtteranceNoFlashOrALongPromptRunsSerially) {
  LoadedModel m(make_moss_fixture(moss_scripted({" Hi", fixture::kEosPiece})).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  std::vector<BatchItem> items;
  ASSERT_EQ(testkit::run_batch_items(m, &run_batch, {moss_tone(6400)}, items), ZELCOR_OK);
  EXPECT_EQ(items, (std::vector<BatchItem>{{ZELCOR_OK, " Hi"}}));
  EXPECT_EQ(moss_session(m).kv_batched.k, nullptr) << "one utterance is serial";

  moss_session(m).decoder_use_flash = false;
  ASSERT_EQ(testkit::run_batch_items(m, &run_batch, three_lengths(), items), ZELCOR_OK);
  EXPECT_EQ(items.size(), 3u);
  EXPECT_EQ(moss_session(m).kv_batched.k, nullptr) << "no flash attention is serial";
  moss_session(m).decoder_use_flash = true;

  ScopedMossEnv chunk("ZELCOR_PREFILL_CHUNK", "30");
  LogCapture log;
  ASSERT_EQ(testkit::run_batch_items(m, &run_batch, three_lengths(), items), ZELCOR_OK);
  EXPECT_EQ(items, (std::vector<BatchItem>(3, {ZELCOR_OK, " Hi"})));
  EXPECT_EQ(moss_session(m).kv_batched.k, nullptr) << "a prompt longer than the prefill chunk is serial";
  EXPECT_TRUE(log.contains("moss run_batch: utterance 1 needs 45 prompt tokens (> 30) — running the batch "
                           "serially so prefill can chunk"))
      << testing::PrintToString(log.lines());
}

// A context of 290 holds the 24-token prompt with its reserve but not the 45-token one.
TEST(MossBatch, TooLongUtterancesHaveStatusSeventeen) {
  LoadedModel m(make_moss_fixture(moss_scripted({" Hi", fixture::kEosPiece})).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  moss_session(m).n_ctx = 290;
  std::vector<BatchItem> items;
  ASSERT_EQ(testkit::run_batch_items(m, &run_batch, {moss_tone(6400), moss_tone(19200)}, items), ZELCOR_OK);
  EXPECT_EQ(items, (std::vector<BatchItem>{{ZELCOR_OK, " Hi"}, {ZELCOR_ERR_INPUT_TOO_LONG, ""}}));

  moss_session(m).kv_batched.release();
  moss_session(m).n_ctx = 270;
  ASSERT_EQ(testkit::run_batch_items(m, &run_batch, {moss_tone(6400), moss_tone(19200)}, items), ZELCOR_OK);
  EXPECT_EQ(items, (std::vector<BatchItem>(2, {ZELCOR_ERR_INPUT_TOO_LONG, ""})));
  EXPECT_EQ(moss_session(m).kv_batched.k, nullptr) << "no cache for a batch without a valid utterance";
}

TEST(MossBatch, TheBatchedCacheIsKeptForTheSameShapeAndRebuiltForAnother) {
  LoadedModel m(make_moss_fixture(moss_scripted({" Hi", fixture::kEosPiece})).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  MossSession& session = moss_session(m);
  std::vector<BatchItem> items;
  ASSERT_EQ(testkit::run_batch_items(m, &run_batch, {moss_tone(6400), moss_tone(12800)}, items), ZELCOR_OK);
  const ggml_tensor* keys = session.kv_batched.k;
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(session.kv_batched_items, 2);
  EXPECT_EQ(session.kv_batched_capacity, 1024);
  ASSERT_EQ(testkit::run_batch_items(m, &run_batch, {moss_tone(12800), moss_tone(6400)}, items), ZELCOR_OK);
  EXPECT_EQ(session.kv_batched.k, keys) << "cleared, not reallocated";
  EXPECT_EQ(items, (std::vector<BatchItem>(2, {ZELCOR_OK, " Hi"})));
  ASSERT_EQ(testkit::run_batch_items(m, &run_batch, three_lengths(), items), ZELCOR_OK);
  EXPECT_EQ(session.kv_batched_items, 3);
  EXPECT_EQ(session.kv_batched.n_seq, 3);
}

int moss_batch_abort(void*) { return 1; }

TEST(MossBatch, BadArgumentsAndAnAbortAppendNoItems) {
  LoadedModel m(make_moss_fixture(moss_scripted({" Hi", fixture::kEosPiece})).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<float> audio = moss_tone(6400);
  const float* pointers[] = {audio.data(), audio.data()};
  const int counts[] = {6400, 6400};
  EXPECT_EQ(run_batch(nullptr, pointers, counts, 2, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(run_batch(m.session, nullptr, counts, 2, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(run_batch(m.session, pointers, nullptr, 2, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(run_batch(m.session, pointers, counts, 0, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  m.session->abort_callback = &moss_batch_abort;
  EXPECT_EQ(run_batch(m.session, pointers, counts, 2, nullptr), ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(m.session->aborted);
  EXPECT_TRUE(m.session->batch_results.empty());
}

TEST(MossBatch, TheBatchedGraphsRequireFlashAttention) {
  LoadedModel m(make_moss_fixture(moss_scripted({" Hi", fixture::kEosPiece})).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  MossSession& session = moss_session(m);
  const MossModel& model = moss_model(m);
  const MossHparams& hp = model.hp;
  ASSERT_TRUE(causal_lm::kv_init_batched(session.kv_batched, model.backend, 1024, hp.dec_n_kv_heads, hp.dec_head_dim,
                                         hp.dec_n_layers, 2, 1));
  ASSERT_TRUE(new_compute_ctx(session, size_t{16} << 20));
  LogCapture log;
  const CausalLmHparams lm = decoder_hparams(hp);
  EXPECT_EQ(build_batched_prefill_graph(session.scratch_ctx, model.weights.decoder, lm, session.kv_batched, 24, 2,
                                        false, "moss")
                .graph,
            nullptr);
  EXPECT_EQ(build_batched_step_graph(session.scratch_ctx, model.weights.decoder, lm, session.kv_batched, 1024, 2,
                                     false, "moss")
                .graph,
            nullptr);
  EXPECT_TRUE(log.contains("moss prefill(batched): invalid arg (requires use_flash)"));
  EXPECT_TRUE(log.contains("moss step(batched): invalid arg (requires use_flash)"));
  EXPECT_EQ(build_batched_prefill_graph(session.scratch_ctx, model.weights.decoder, lm, session.kv_batched, 24, 3,
                                        true, "moss")
                .graph,
            nullptr);
  EXPECT_TRUE(log.contains("moss prefill(batched): kv_cache mismatch")) << "a cache made for two";
  EXPECT_NE(build_batched_prefill_graph(session.scratch_ctx, model.weights.decoder, lm, session.kv_batched, 24, 2,
                                        true, "moss")
                .graph,
            nullptr);
}

}  // namespace
}  // namespace zelcor::moss::test
