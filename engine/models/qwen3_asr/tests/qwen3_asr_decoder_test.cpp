// The loaded decoder through the core's causal_lm blocks: prefill logits against the
// double-precision reference, and a scripted answer that comes out token for token.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "qwen3_asr_test_support.h"
#include "testkit/block_greedy_decoder.h"
#include "testkit/reference_decoder.h"

namespace zelcor::qwen3_asr::test {
namespace {

using fixture::make_qwen3_asr_fixture;
using fixture::Qwen3AsrFixture;
using fixture::Qwen3AsrFixtureSpec;

TEST(Qwen3AsrDecoder, PrefillLogitsMatchTheReference) {
  const Qwen3AsrFixture fx = make_qwen3_asr_fixture();
  LoadedQwen m(fx.file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const QwenAsrModel& model = m.model();
  const std::vector<int32_t> prompt = {fx.tokens.id("<|im_start|>"), fx.tokens.id("assistant"),
                                       fx.tokens.id("\n"), fx.tokens.id("language")};
  testkit::BlockGreedyDecoder decoder(model.backend, model.weights.dec, decoder_hparams(model.hp), 1024, 0);
  const std::vector<float> logits = decoder.prefill(prompt);
  const std::vector<double> want =
      testkit::ref::lm_logits(fx.lm, fx.dims, testkit::ref::embed_tokens(fx.lm, fx.dims, prompt)).back();
  double largest = 0;
  for (double w : want) largest = std::max(largest, std::abs(w));
  EXPECT_LT(testkit::ref::max_relative_error(logits, want, largest), 1e-4);
}

TEST(Qwen3AsrDecoder, AScriptedAnswerComesOutOfTheBlocksTokenForToken) {
  const testkit::ByteBpeTokens tokens = testkit::byte_bpe_tokenizer(fixture::fixture_vocab());
  Qwen3AsrFixtureSpec spec;
  spec.script = {tokens.id("\n"),    tokens.id("language"), tokens.id(" English"),  tokens.id("<asr_text>"),
                 tokens.id("Hello"), tokens.id(" there"),   tokens.id("<|im_end|>")};
  const Qwen3AsrFixture fx = make_qwen3_asr_fixture(spec);
  LoadedQwen m(fx.file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const QwenAsrModel& model = m.model();
  testkit::BlockGreedyDecoder decoder(model.backend, model.weights.dec, decoder_hparams(model.hp), 1024, 1);
  const std::vector<int32_t> prompt = {tokens.id("<|im_start|>"), tokens.id("assistant"), tokens.id("\n")};
  const std::vector<int32_t> out = decoder.decode(prompt, model.hp.eos_id, 20, 64);
  EXPECT_EQ(out, std::vector<int32_t>(spec.script.begin() + 1, spec.script.end()));
  EXPECT_EQ(model.vocab.decode(out.data(), 5), "language English<asr_text>Hello there");
}

}  // namespace
}  // namespace zelcor::qwen3_asr::test
