// Batched runs through the architecture's run_batch: the batched path against the serial one, the
// path choice, per-item statuses, the cache kept between calls, and the front end shared by the
// feature threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/batch/batch_runs.h"
#include "funasr_nano_test_support.h"
#include "models/funasr_nano/funasr_nano_arch.h"
#include "models/funasr_nano/funasr_nano_prompt.h"
#include "testkit/loaded_model.h"

namespace zelcor::funasr_nano::test {
namespace {

using fixture::FunAsrNanoFixtureSpec;
using fixture::make_funasr_nano_fixture;
using testkit::LogCapture;

struct Batch {
  std::vector<std::vector<float>> audio;
  std::vector<const float*> pointers;
  std::vector<int> counts;

  explicit Batch(std::vector<std::vector<float>> a) : audio(std::move(a)) {
    for (const auto& b : audio) {
      pointers.push_back(b.empty() ? nullptr : b.data());
      counts.push_back(static_cast<int>(b.size()));
    }
  }
  int size() const { return static_cast<int>(audio.size()); }
};

int run_batch_on(LoadedNano& m, const Batch& batch, const zelcor_run_params* params = nullptr) {
  m.session().batch_results.clear();
  m.session().capped = false;
  return funasr_nano_ops().run_batch(m.session_handle, batch.pointers.data(), batch.counts.data(), batch.size(),
                                     params);
}

Batch three_lengths() { return Batch({noise(4000, 1), noise(9600, 2), noise(6400, 3)}); }

std::vector<BatchItemResult> single_runs(LoadedNano& m, const Batch& batch) {
  std::vector<BatchItemResult> single;
  for (int i = 0; i < batch.size(); ++i) {
    const int status = zelcor_run(m.session_handle, batch.pointers[i], batch.counts[i], nullptr);
    single.push_back(capture_result(m.session(), status));
  }
  return single;
}

// Three utterances of different lengths on random weights: the batched path (flash, F16 cache) gives
// every utterance the text and status of its own single run.
TEST(FunAsrNanoBatch, BatchedResultsEqualSerialOnes) {
  FunAsrNanoFixtureSpec spec;
  spec.seed = 3;
  LoadedNano m(make_funasr_nano_fixture(spec).file, 2);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  ASSERT_TRUE(m.session().decoder_flash);
  const Batch batch = three_lengths();
  const std::vector<BatchItemResult> single = single_runs(m, batch);
  ASSERT_EQ(run_batch_on(m, batch), ZELCOR_OK);
  EXPECT_EQ(m.session().kv_batched.n_seq, 3) << "the batched path ran";
  const std::vector<BatchItemResult>& items = m.session().batch_results;
  ASSERT_EQ(items.size(), 3u);
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].status, single[i].status);
    EXPECT_FALSE(items[i].raw_text.empty());
    EXPECT_EQ(items[i].raw_text, single[i].raw_text);
    EXPECT_EQ(items[i].full_text, single[i].full_text);
    ASSERT_EQ(items[i].segments.size(), 1u);
    EXPECT_EQ(items[i].segments[0].t1_ms, batch.counts[i] * 1000 / 16000);
  }
  EXPECT_NE(items[0].raw_text, items[1].raw_text) << "the answers depend on the audio";
}

TEST(FunAsrNanoBatch, ScriptedAnswersRepetitionAndTruncationMarkTheirItems) {
  LoadedNano m(make_funasr_nano_fixture(scripted({"Hello", " world", "<|im_end|>"})).file, 2);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  ASSERT_EQ(run_batch_on(m, three_lengths()), ZELCOR_OK);
  ASSERT_EQ(m.session().batch_results.size(), 3u);
  for (const BatchItemResult& item : m.session().batch_results) {
    EXPECT_EQ(item.status, ZELCOR_OK);
    EXPECT_EQ(item.full_text, "Hello world");
    EXPECT_TRUE(item.has_result);
  }
  EXPECT_FALSE(m.session().capped);

  LoadedNano ends(make_funasr_nano_fixture(scripted({"<|im_end|>"})).file, 2);
  ASSERT_EQ(run_batch_on(ends, three_lengths()), ZELCOR_OK);
  for (const BatchItemResult& item : ends.session().batch_results) {
    EXPECT_EQ(item.status, ZELCOR_OK);
    EXPECT_EQ(item.full_text, "") << "an answer that ends at once";
  }

  LoadedNano rep(make_funasr_nano_fixture(scripted({"Hello"})).file, 2);
  ASSERT_EQ(run_batch_on(rep, three_lengths()), ZELCOR_OK);
  ASSERT_EQ(rep.session().batch_results.size(), 3u);
  for (const BatchItemResult& item : rep.session().batch_results) {
    EXPECT_EQ(item.status, ZELCOR_ERR_REPETITION);
    EXPECT_EQ(item.raw_text, "Hello");
  }
  EXPECT_TRUE(rep.session().capped);

  const testkit::ByteBpeTokens tokens = testkit::byte_bpe_tokenizer(fixture::fixture_vocab());
  FunAsrNanoFixtureSpec chain;
  chain.script = testkit::ordinary_piece_chain(tokens, tokens.id("\n"));
  chain.hidden = 64;
  chain.adaptor_d_head = 16;
  chain.intermediate = 320;
  LoadedNano t(make_funasr_nano_fixture(chain).file, 2);
  ASSERT_EQ(run_batch_on(t, Batch({noise(16000), noise(8000)})), ZELCOR_OK);
  ASSERT_EQ(t.session().batch_results.size(), 2u);
  for (const BatchItemResult& item : t.session().batch_results) {
    EXPECT_EQ(item.status, ZELCOR_ERR_OUTPUT_TRUNCATED);
    EXPECT_EQ(item.raw_text, t.model().vocab.decode(chain.script.data() + 1, 256)) << "256 tokens kept";
  }
}

TEST(FunAsrNanoBatch, ShortAndTooLongItemsKeepTheirStatuses) {
  LoadedNano m(make_funasr_nano_fixture(scripted({"Hello", "<|im_end|>"})).file, 2);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  ASSERT_EQ(run_batch_on(m, Batch({noise(399), {}, noise(100)})), ZELCOR_OK);
  ASSERT_EQ(m.session().batch_results.size(), 3u);
  for (const BatchItemResult& item : m.session().batch_results) {
    EXPECT_EQ(item.status, ZELCOR_ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(item.has_result);
  }
  EXPECT_EQ(m.session().kv_batched.k, nullptr) << "nothing to decode";

  // A context that holds the short utterance's prompt and output but not the long one's.
  std::vector<int32_t> prompt;
  int32_t prefix = 0;
  ASSERT_EQ(build_prompt_tokens(m.model().vocab, m.model().chat, "", nullptr, false, 5, prompt, prefix), ZELCOR_OK);
  m.session().n_ctx = static_cast<int32_t>(prompt.size()) + 256;
  LogCapture log;
  ASSERT_EQ(run_batch_on(m, Batch({noise(samples_for_frames(5)), noise(samples_for_frames(40)), {}})), ZELCOR_OK);
  const std::vector<BatchItemResult>& items = m.session().batch_results;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].status, ZELCOR_OK);
  EXPECT_EQ(items[0].full_text, "Hello");
  EXPECT_EQ(items[1].status, ZELCOR_ERR_INPUT_TOO_LONG);
  EXPECT_EQ(items[1].full_text, "");
  EXPECT_EQ(items[2].status, ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("funasr_nano run_batch: utterance 1 input too long — 40 audio + "))
      << testing::PrintToString(log.lines());
}

TEST(FunAsrNanoBatch, TheSerialPathServesOneUtteranceNoFlashAndAHotWordBlockThatDoesNotFit) {
  const fixture::FunAsrNanoFixture fx = make_funasr_nano_fixture(scripted({"Hello", "<|im_end|>"}));
  LoadedNano one(fx.file, 2);
  ASSERT_EQ(run_batch_on(one, Batch({noise(4000)})), ZELCOR_OK);
  EXPECT_EQ(one.session().kv_batched.k, nullptr) << "one utterance runs alone";
  ASSERT_EQ(one.session().batch_results.size(), 1u);
  EXPECT_EQ(one.session().batch_results[0].full_text, "Hello");

  LoadedNano no_flash(fx.file, 2);
  no_flash.session().decoder_flash = false;
  ASSERT_EQ(run_batch_on(no_flash, three_lengths()), ZELCOR_OK);
  EXPECT_EQ(no_flash.session().kv_batched.k, nullptr) << "the batched graphs need flash attention";
  ASSERT_EQ(no_flash.session().batch_results.size(), 3u);
  for (const BatchItemResult& item : no_flash.session().batch_results) EXPECT_EQ(item.full_text, "Hello");

  // The hot words fit the context's share for the prompt, but not beside the long utterance's audio.
  LoadedNano m(fx.file, 2);
  const std::vector<const char*> terms = {"A", "B", "C", "D"};
  zelcor_run_params params;
  zelcor_run_params_init(&params);
  params.vocabulary = terms.data();
  params.n_vocabulary = static_cast<int32_t>(terms.size());
  BudgetedPrompt block;
  ASSERT_EQ(build_hotword_block(m.model().vocab, &params, 1000, "test", block), ZELCOR_OK);
  const int32_t block_ids = static_cast<int32_t>(block.vocabulary_ids.size());
  m.session().n_ctx = 304 + block_ids + 20;
  ASSERT_EQ(run_batch_on(m, Batch({noise(samples_for_frames(3)), noise(samples_for_frames(21))}), &params),
            ZELCOR_OK);
  EXPECT_EQ(m.session().kv_batched.k, nullptr) << "the batch ran serially";
  EXPECT_EQ(m.session().batch_results.size(), 2u);
}

TEST(FunAsrNanoBatch, TheBatchedCacheIsKeptForTheSameShape) {
  LoadedNano m(make_funasr_nano_fixture(scripted({"Hello", "<|im_end|>"})).file, 2);
  ASSERT_EQ(run_batch_on(m, three_lengths()), ZELCOR_OK);
  const ggml_tensor* first = m.session().kv_batched.k;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(m.session().batched_n, 3);
  EXPECT_EQ(m.session().batched_n_ctx, 1024);
  ASSERT_EQ(run_batch_on(m, Batch({noise(6000, 7), noise(5000, 8), noise(7000, 9)})), ZELCOR_OK);
  EXPECT_EQ(m.session().kv_batched.k, first) << "same size and capacity: kept";
  ASSERT_EQ(run_batch_on(m, Batch({noise(6000, 7), noise(5000, 8)})), ZELCOR_OK);
  EXPECT_EQ(m.session().batched_n, 2) << "another size: made anew";
  EXPECT_EQ(m.session().kv_batched.n_seq, 2);
  for (const BatchItemResult& item : m.session().batch_results) EXPECT_EQ(item.full_text, "Hello");
}

TEST(FunAsrNanoBatch, AnAbortStopsTheBatchWithoutResults) {
  LoadedNano m(make_funasr_nano_fixture(scripted({"Hello", "<|im_end|>"})).file, 2);
  m.session().abort_callback = [](void*) { return 1; };
  EXPECT_EQ(run_batch_on(m, three_lengths()), ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(m.session().aborted);
  EXPECT_TRUE(m.session().batch_results.empty());
}

// The feature threads share the model's front end: computed on eight threads at once, every
// utterance's rows equal the ones computed alone.
TEST(FunAsrNanoBatch, TheFrontEndGivesTheSameFeaturesOnConcurrentThreads) {
  LoadedNano m(make_funasr_nano_fixture().file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const KaldiFbank& frontend = *m.model().frontend;
  std::vector<std::vector<float>> audio, alone(8);
  for (int i = 0; i < 8; ++i) {
    audio.push_back(noise(4000 + 800 * i, 20 + i));
    frontend.compute(audio.back().data(), audio.back().size(), alone[static_cast<size_t>(i)]);
  }
  std::vector<std::vector<float>> together(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 4; ++round)
        frontend.compute(audio[static_cast<size_t>(i)].data(), audio[static_cast<size_t>(i)].size(),
                         together[static_cast<size_t>(i)]);
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(together[i], alone[i]) << i;
}

}  // namespace
}  // namespace zelcor::funasr_nano::test
