// Batched runs through the architecture's run_batch: the batched path against the serial one, the
// path choice, per-item statuses, the cache kept between calls, and the whole-batch refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/batch/batch_runs.h"
#include "models/qwen3_asr/qwen3_asr_arch.h"
#include "qwen3_asr_test_support.h"
#include "testkit/loaded_model.h"

namespace zelcor::qwen3_asr::test {
namespace {

using fixture::make_qwen3_asr_fixture;
using fixture::Qwen3AsrFixture;
using fixture::Qwen3AsrFixtureSpec;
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

int run_batch_on(LoadedQwen& m, const Batch& batch, const char* language = nullptr) {
  zelcor_run_params params;
  zelcor_run_params_init(&params);
  params.language = language;
  m.session().batch_results.clear();
  return qwen3_asr_ops().run_batch(m.session_handle, batch.pointers.data(), batch.counts.data(), batch.size(),
                                   &params);
}

Batch three_lengths() { return Batch({tone(4000), tone(12000, 300.0), tone(8000, 620.0)}); }

// Three utterances of different lengths on random weights: the batched path (flash, F16 cache)
// gives every utterance the tokens, text and status of its own single run.
TEST(Qwen3AsrBatch, BatchedResultsEqualSerialOnes) {
  Qwen3AsrFixtureSpec spec;
  spec.seed = 28;
  LoadedQwen m(make_qwen3_asr_fixture(spec).file, 2);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  ASSERT_TRUE(m.session().decoder_flash);
  const Batch batch = three_lengths();
  std::vector<BatchItemResult> single;
  for (int i = 0; i < batch.size(); ++i) {
    const int status = zelcor_run(m.session_handle, batch.pointers[i], batch.counts[i], nullptr);
    single.push_back(capture_result(m.session(), status));
  }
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

TEST(Qwen3AsrBatch, ScriptedAnswersCarryTheirLanguageAndAForcedOneIsNotDetected) {
  LoadedQwen m(make_qwen3_asr_fixture(
                   scripted({"\n", "language", " English", "<asr_text>", "Hello", " there", "<|im_end|>"}))
                   .file,
               2);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  const Batch batch = three_lengths();
  ASSERT_EQ(run_batch_on(m, batch), ZELCOR_OK);
  ASSERT_EQ(m.session().batch_results.size(), 3u);
  for (const BatchItemResult& item : m.session().batch_results) {
    EXPECT_EQ(item.status, ZELCOR_OK);
    EXPECT_EQ(item.full_text, "Hello there");
    EXPECT_EQ(item.language, "en");
    EXPECT_TRUE(item.has_result);
  }

  LoadedQwen forced(make_qwen3_asr_fixture(scripted({"<asr_text>", "Hello", "<|im_end|>"})).file, 2);
  ASSERT_EQ(run_batch_on(forced, batch, "en"), ZELCOR_OK);
  ASSERT_EQ(forced.session().batch_results.size(), 3u);
  for (const BatchItemResult& item : forced.session().batch_results) {
    EXPECT_EQ(item.full_text, "Hello");
    EXPECT_EQ(item.language, "");
  }
  EXPECT_EQ(run_batch_on(forced, batch, "xx"), ZELCOR_ERR_UNSUPPORTED_LANGUAGE);
  EXPECT_TRUE(forced.session().batch_results.empty());
}

TEST(Qwen3AsrBatch, RepetitionAndTruncationMarkTheirItems) {
  LoadedQwen m(make_qwen3_asr_fixture(scripted({"\n", "<asr_text>", "Hello"})).file, 2);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  ASSERT_EQ(run_batch_on(m, three_lengths()), ZELCOR_OK);
  ASSERT_EQ(m.session().batch_results.size(), 3u);
  for (const BatchItemResult& item : m.session().batch_results) {
    EXPECT_EQ(item.status, ZELCOR_ERR_REPETITION);
    EXPECT_TRUE(item.has_result) << "the result is kept";
  }
  EXPECT_TRUE(m.session().capped);

  const testkit::ByteBpeTokens tokens = testkit::byte_bpe_tokenizer(fixture::fixture_vocab());
  Qwen3AsrFixtureSpec chain;
  chain.script = testkit::ordinary_piece_chain(tokens, tokens.id("\n"));
  chain.hidden = 64;
  chain.intermediate = 320;
  LoadedQwen t(make_qwen3_asr_fixture(chain).file, 2);
  ASSERT_EQ(run_batch_on(t, Batch({tone(16000), tone(8000)})), ZELCOR_OK);
  ASSERT_EQ(t.session().batch_results.size(), 2u);
  for (const BatchItemResult& item : t.session().batch_results) {
    EXPECT_EQ(item.status, ZELCOR_ERR_OUTPUT_TRUNCATED);
    EXPECT_EQ(item.raw_text, t.model().vocab.decode(chain.script.data() + 1, 256)) << "256 tokens kept";
  }
}

TEST(Qwen3AsrBatch, AnEmptyItemHasStatusOneAndTimesAreSharedByTheValidOnes) {
  LoadedQwen m(make_qwen3_asr_fixture(scripted({"\n", "Hello", "<|im_end|>"})).file, 2);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  const Batch batch({tone(4000), {}, tone(8000)});
  ASSERT_EQ(run_batch_on(m, batch), ZELCOR_OK);
  const std::vector<BatchItemResult>& items = m.session().batch_results;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].full_text, "Hello");
  EXPECT_EQ(items[2].full_text, "Hello");
  EXPECT_EQ(items[1].status, ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(items[1].has_result);
  EXPECT_EQ(items[1].mel_us, 0);
  EXPECT_EQ(items[0].mel_us, items[2].mel_us) << "one share each";
  EXPECT_EQ(items[0].decode_us, items[2].decode_us);
}

TEST(Qwen3AsrBatch, TooLongItemsHaveStatusSeventeen) {
  const Qwen3AsrFixture fx = make_qwen3_asr_fixture(scripted({"\n", "Hello", "<|im_end|>"}));
  LoadedQwen m(fx.file, 2);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  // One second gives 13 audio tokens and a prompt of 28 ids; a quarter second 4 and 19.
  m.session().n_ctx = 280;
  LogCapture log;
  ASSERT_EQ(run_batch_on(m, Batch({tone(4000), tone(16000)})), ZELCOR_OK);
  ASSERT_EQ(m.session().batch_results.size(), 2u);
  EXPECT_EQ(m.session().batch_results[0].full_text, "Hello");
  EXPECT_EQ(m.session().batch_results[1].status, ZELCOR_ERR_INPUT_TOO_LONG);
  EXPECT_TRUE(
      log.contains("qwen3_asr run_batch: utterance 1 input too long — 13 audio + 15 prompt tokens exceed "
                   "the 280-token context."))
      << testing::PrintToString(log.lines());

  m.session().n_ctx = 270;
  ASSERT_EQ(run_batch_on(m, Batch({tone(4000), tone(16000)})), ZELCOR_OK) << "every item carries its status";
  ASSERT_EQ(m.session().batch_results.size(), 2u);
  for (const BatchItemResult& item : m.session().batch_results)
    EXPECT_EQ(item.status, ZELCOR_ERR_INPUT_TOO_LONG);
}

TEST(Qwen3AsrBatch, OneUtteranceOrNoFlashRunsSerially) {
  LoadedQwen m(make_qwen3_asr_fixture(scripted({"\n", "Hello", "<|im_end|>"})).file, 2);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  ASSERT_EQ(run_batch_on(m, Batch({tone(4000)})), ZELCOR_OK);
  ASSERT_EQ(m.session().batch_results.size(), 1u);
  EXPECT_EQ(m.session().batch_results[0].full_text, "Hello");
  EXPECT_EQ(m.session().kv_batched.k, nullptr) << "n = 1 is serial";

  m.session().decoder_flash = false;
  ASSERT_EQ(run_batch_on(m, three_lengths()), ZELCOR_OK);
  ASSERT_EQ(m.session().batch_results.size(), 3u);
  EXPECT_EQ(m.session().kv_batched.k, nullptr) << "no flash attention is serial";
  for (const BatchItemResult& item : m.session().batch_results) EXPECT_EQ(item.full_text, "Hello");
}

TEST(Qwen3AsrBatch, TheBatchedCacheIsKeptForTheSameSizeAndRebuiltForAnother) {
  LoadedQwen m(make_qwen3_asr_fixture(scripted({"\n", "Hello", "<|im_end|>"})).file, 2);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  ASSERT_EQ(run_batch_on(m, three_lengths()), ZELCOR_OK);
  const ggml_tensor* first = m.session().kv_batched.k;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(m.session().batched_n, 3);
  EXPECT_EQ(m.session().batched_n_ctx, 1024);
  ASSERT_EQ(run_batch_on(m, three_lengths()), ZELCOR_OK);
  EXPECT_EQ(m.session().kv_batched.k, first) << "reused";
  ASSERT_EQ(run_batch_on(m, Batch({tone(4000), tone(4000)})), ZELCOR_OK);
  EXPECT_EQ(m.session().batched_n, 2);
  EXPECT_EQ(m.session().kv_batched.n_seq, 2) << "rebuilt";
  for (const BatchItemResult& item : m.session().batch_results) EXPECT_EQ(item.full_text, "Hello");
}

TEST(Qwen3AsrBatch, BadArgumentsAndAnAbortAppendNoItems) {
  LoadedQwen m(make_qwen3_asr_fixture(scripted({"\n", "Hello", "<|im_end|>"})).file, 2);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  const Batch batch = three_lengths();
  const auto& ops = qwen3_asr_ops();
  EXPECT_EQ(ops.run_batch(m.session_handle, nullptr, batch.counts.data(), 3, nullptr),
            ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ops.run_batch(m.session_handle, batch.pointers.data(), nullptr, 3, nullptr),
            ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ops.run_batch(m.session_handle, batch.pointers.data(), batch.counts.data(), 0, nullptr),
            ZELCOR_ERR_INVALID_ARGUMENT);
  m.session().abort_callback = [](void*) { return 1; };
  EXPECT_EQ(run_batch_on(m, batch), ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(m.session().aborted);
  EXPECT_TRUE(m.session().batch_results.empty());
}

// A tokenizer that cannot write the hint fails the batch with its own status, not as an unknown
// language.
TEST(Qwen3AsrBatch, AHintFailureKeepsItsOwnStatus) {
  Qwen3AsrFixtureSpec spec = scripted({"\n", "Hello", "<|im_end|>"});
  std::erase(spec.vocab.specials, "<asr_text>");
  LoadedQwen m(make_qwen3_asr_fixture(spec).file, 2);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  EXPECT_EQ(run_batch_on(m, three_lengths(), "en"), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(m.session().batch_results.empty());
}

// Context ids that fit the whole batch's budget but not the longest utterance's send every
// utterance through its own run, whose refusal each item carries.
TEST(Qwen3AsrBatch, AContextThatFitsOnlyTheBatchBudgetRunsSerially) {
  LoadedQwen m(make_qwen3_asr_fixture(scripted({"\n", "Hello", "<|im_end|>"})).file, 2);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  m.session().n_ctx = 273;  // 2 ids of context fit; 2 minus the audio do not
  const char* terms[] = {"Hello", "there"};
  zelcor_run_params params;
  zelcor_run_params_init(&params);
  params.vocabulary = terms;
  params.n_vocabulary = 2;
  const Batch batch = three_lengths();
  LogCapture log;
  ASSERT_EQ(
      qwen3_asr_ops().run_batch(m.session_handle, batch.pointers.data(), batch.counts.data(), 3, &params),
      ZELCOR_OK);
  ASSERT_EQ(m.session().batch_results.size(), 3u);
  for (const BatchItemResult& item : m.session().batch_results)
    EXPECT_EQ(item.status, ZELCOR_ERR_INPUT_TOO_LONG);
  EXPECT_TRUE(log.contains("qwen3_asr run: input too long")) << testing::PrintToString(log.lines());
  EXPECT_FALSE(log.contains("qwen3_asr run_batch: utterance"));
  EXPECT_EQ(m.session().kv_batched.k, nullptr);
}

TEST(Qwen3AsrBatch, ThePerformanceSwitchLogsTheBatchLine) {
  LoadedQwen m(make_qwen3_asr_fixture(scripted({"\n", "Hello", "<|im_end|>"})).file, 2);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  ::setenv("ZELCOR_PERF_DEBUG", "1", 1);
  LogCapture log;
  EXPECT_EQ(run_batch_on(m, three_lengths()), ZELCOR_OK);
  ::unsetenv("ZELCOR_PERF_DEBUG");
  EXPECT_TRUE(log.contains("qwen3_asr run_batch: n=3 valid=3 max_n_kv=1024"))
      << testing::PrintToString(log.lines());
}

}  // namespace
}  // namespace zelcor::qwen3_asr::test
